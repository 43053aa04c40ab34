#pragma once
// Shared by the decoder tests: readable records in failure output, and a capture of the traffic log.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "parse/decoders.h"
#include "support/log.h"

namespace tarvelo {

inline const char* kindName(const Value& v) {
    static constexpr const char* names[] = {"null", "text", "int", "float", "bool", "list"};
    return names[v.index()];
}

// {key: kind display, ...} so that 1500 (int) and 1500.0 (float) differ visibly.
inline void PrintTo(const Record& r, std::ostream* os) {
    *os << "{";
    bool first = true;
    for (const auto& [k, v] : r) {
        *os << (first ? "" : ", ") << k << ": " << kindName(v) << " " << displayText(v);
        first = false;
    }
    *os << "}";
}

namespace testing_support {

// Lets INFO through the traffic logger for the test's lifetime and keeps the messages.
class TrafficCapture {
  public:
    TrafficCapture() : sink_(std::make_shared<Sink>()) {
        trafficLog().attach(sink_);
        trafficLog().setThreshold(LogLevel::Info);
    }
    ~TrafficCapture() {
        trafficLog().setThreshold(LogLevel::Warning);
        trafficLog().detach(sink_);
    }
    std::vector<std::string> messages() const {
        std::lock_guard lk(sink_->m);
        return sink_->messages;
    }

  private:
    struct Sink : LogSink {
        std::mutex m;
        std::vector<std::string> messages;
        void write(const LogRecord& r) override {
            std::lock_guard lk(m);
            messages.push_back(r.message);
        }
    };
    std::shared_ptr<Sink> sink_;
};

// Joins CSV fields behind a prefix: csvLine("#B4:", {"a", "b"}) == "#B4:a,b".
inline std::string csvLine(const std::string& prefix, const std::vector<std::string>& fields) {
    std::string out = prefix;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
    return out;
}

}  // namespace testing_support
}  // namespace tarvelo
