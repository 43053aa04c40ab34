// Loggers, the line format and the program's own logging pipeline.
#include "support/log.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

namespace tarvelo {

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
    }
    return "INFO";
}

std::string formatLogLine(const LogEntry& r) {
    using namespace std::chrono;
    auto sinceEpoch = duration_cast<milliseconds>(r.time.time_since_epoch()).count();
    // Floor division, so that times before the epoch still get a millisecond part of 0..999.
    auto secs = sinceEpoch / 1000;
    auto ms = sinceEpoch % 1000;
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return fmt::format("{},{:03d} - {} - {}", buf, static_cast<int>(ms), levelName(r.level), r.message);
}

using SinkList = std::vector<std::shared_ptr<LogSink>>;

struct Logger::Impl {
    // The list is replaced, never changed in place: a logging call takes its own reference and
    // writes without holding the lock, so attaching and detaching never wait for a slow sink.
    mutable std::mutex m;
    std::shared_ptr<const SinkList> sinks = std::make_shared<const SinkList>();

    std::shared_ptr<const SinkList> current() const {
        std::lock_guard lk(m);
        return sinks;
    }
};

Logger::Logger() : impl_(std::make_unique<Impl>()) {}
Logger::~Logger() = default;
void Logger::setThreshold(LogLevel level) noexcept {
    threshold_.store(static_cast<int>(level), std::memory_order_relaxed);
}

void Logger::attach(std::shared_ptr<LogSink> sink) {
    std::lock_guard lk(impl_->m);
    auto next = std::make_shared<SinkList>(*impl_->sinks);
    next->push_back(std::move(sink));
    impl_->sinks = std::move(next);
}

void Logger::detach(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lk(impl_->m);
    auto next = std::make_shared<SinkList>();
    for (auto& s : *impl_->sinks)
        if (s != sink) next->push_back(s);
    impl_->sinks = std::move(next);
}

void Logger::log(LogLevel level, std::string message) {
    if (!isEnabledFor(level)) return;
    LogEntry r{level, std::chrono::system_clock::now(), std::move(message)};
    auto sinks = impl_->current();
    for (auto& s : *sinks) s->write(r);
}

LogPipeline& logPipeline() {
    // Never destroyed: threads of every kind may still log while the process winds down.
    static LogPipeline* pipeline = [] {
        auto* p = new LogPipeline();
        std::atexit([] { flushConsoleLog(); });
        return p;
    }();
    return *pipeline;
}

Logger& eventLog() {
    return logPipeline().events();
}
Logger& trafficLog() {
    return logPipeline().traffic();
}

void enableDebugLog() {
    logPipeline().enableDebugLog();
}
void disableDebugLog() {
    logPipeline().disableDebugLog();
}
void enableTrafficLog() {
    logPipeline().enableTrafficLog();
}
void disableTrafficLog() {
    logPipeline().disableTrafficLog();
}
void enableConsoleTraffic() {
    logPipeline().enableConsoleTraffic();
}
void disableConsoleTraffic() {
    logPipeline().disableConsoleTraffic();
}
std::map<std::string, bool> logSettings() {
    return logPipeline().settings();
}
std::map<std::string, bool> applyLogSettings(const std::map<std::string, bool>& settings) {
    return logPipeline().applySettings(settings);
}
void flushConsoleLog() {
    logPipeline().flushConsole(std::chrono::milliseconds(2000));
}

}  // namespace tarvelo
