#pragma once
// Helpers for the decoder tests: reading what the decoders write to the traffic log, and
// printing records readably when an expectation fails.

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "parse/record.h"
#include "support/log.h"

namespace tarvelo {

inline void PrintTo(const Record& r, std::ostream* os) {
    *os << "{";
    bool first = true;
    for (const auto& [k, v] : r) {
        *os << (first ? "" : ", ") << k << ": ";
        if (auto* s = std::get_if<std::string>(&v))
            *os << '"' << *s << '"';
        else if (std::holds_alternative<double>(v))
            *os << displayText(v) << "(f)";
        else
            *os << displayText(v);
        first = false;
    }
    *os << "}";
}

}  // namespace tarvelo

namespace tarvelo::testing {

// Attaches a capturing sink to the traffic log and opens it for INFO while it lives; puts both
// back afterwards.
class TrafficLogCapture {
  public:
    TrafficLogCapture()
        : sink_(std::make_shared<Sink>()), wasOpen_(trafficLog().isEnabledFor(LogLevel::Info)) {
        trafficLog().attach(sink_);
        trafficLog().setThreshold(LogLevel::Info);
    }
    ~TrafficLogCapture() {
        trafficLog().detach(sink_);
        trafficLog().setThreshold(wasOpen_ ? LogLevel::Info : LogLevel::Warning);
    }
    TrafficLogCapture(const TrafficLogCapture&) = delete;
    TrafficLogCapture& operator=(const TrafficLogCapture&) = delete;

    std::vector<std::string> messages() const {
        std::lock_guard lk(sink_->m);
        return sink_->messages;
    }
    void clear() {
        std::lock_guard lk(sink_->m);
        sink_->messages.clear();
    }

  private:
    struct Sink : LogSink {
        void write(const LogRecord& r) override {
            std::lock_guard lk(m);
            if (r.level == LogLevel::Info) messages.push_back(r.message);
        }
        mutable std::mutex m;
        std::vector<std::string> messages;
    };
    std::shared_ptr<Sink> sink_;
    bool wasOpen_;
};

// What the store does before a popup sees a record: nulls never reach it.
inline Record withoutNulls(const Record& r) {
    Record out;
    for (const auto& [k, v] : r)
        if (!isNull(v)) out.append(k, v);
    return out;
}

}  // namespace tarvelo::testing
