#pragma once
// Helpers for the decoder tests: reading what the decoders write to the traffic log, the table of
// CSV cases and its check, and printing records readably when an expectation fails.

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse/decoders.h"
#include "parse/record.h"
#include "support/log.h"

namespace tarvelo {

inline void PrintTo(TrafficSystem system, std::ostream* os) {
    static constexpr const char* names[] = {"Adsb",     "Uat",     "Flarm",   "Adsl",
                                            "RemoteId", "Station", "Operator"};
    *os << names[static_cast<std::size_t>(system)];
}

inline void PrintTo(const Record& r, std::ostream* os) {
    PrintTo(r.system(), os);
    *os << " {";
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
        void write(const LogEntry& r) override {
            std::lock_guard lk(m);
            if (r.level == LogLevel::Info) messages.push_back(r.message);
        }
        mutable std::mutex m;
        std::vector<std::string> messages;
    };
    std::shared_ptr<Sink> sink_;
    bool wasOpen_;
};

// Joins CSV fields behind a prefix: csvLine("#B4:", {"a", "b"}) == "#B4:a,b".
inline std::string csvLine(const std::string& prefix, const std::vector<std::string>& fields) {
    std::string out = prefix;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
    return out;
}

// One line of a CSV decoder's table and what the decoder makes of it: nullopt when the identifying
// field is empty, an empty list when there is no position, else the records; and the traffic
// log's messages in order.
struct CsvCase {
    const char* name;
    std::string line;
    DecodeResult expected;
    std::vector<std::string> messages;
};

inline void PrintTo(const CsvCase& c, std::ostream* os) {
    *os << c.line;
}

inline std::string csvCaseName(const ::testing::TestParamInfo<CsvCase>& info) {
    return info.param.name;
}

using CsvDecoder = DecodeResult (*)(std::string_view line, std::int64_t now);

// Decodes the case's line with the traffic log open and compares records and messages.
inline void expectCsvCase(CsvDecoder decode, const CsvCase& c, std::int64_t now) {
    TrafficLogCapture log;
    const DecodeResult got = decode(c.line, now);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
    if (got) {
        ASSERT_EQ(got->size(), c.expected->size()) << c.line;
        for (std::size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i], (*c.expected)[i]) << c.line;
    }
    EXPECT_EQ(log.messages(), c.messages) << c.line;
}

// What the store does before a popup sees a record: nulls never reach it.
inline Record withoutNulls(const Record& r) {
    Record out;
    for (const auto& [k, v] : r)
        if (!isNull(v)) out.append(k, v);
    return out;
}

}  // namespace tarvelo::testing
