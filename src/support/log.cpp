// Minimal first cut: loggers with thresholds and sinks, console written synchronously.
// The queued console writer and the file switches replace this.
#include "support/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tarvelo {

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

std::string formatLogLine(const LogRecord& r) {
    using namespace std::chrono;
    auto t = system_clock::to_time_t(r.time);
    auto ms = duration_cast<milliseconds>(r.time.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return fmt::format("{},{:03d} - {} - {}", buf, static_cast<int>(ms), levelName(r.level), r.message);
}

struct Logger::Impl {
    std::string name;
    std::atomic<int> threshold{static_cast<int>(LogLevel::Info)};
    std::mutex m;
    std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> sinks =
        std::make_shared<std::vector<std::shared_ptr<LogSink>>>();
};

Logger::Logger(std::string name) : impl_(std::make_unique<Impl>()) { impl_->name = std::move(name); }
Logger::~Logger() = default;
const std::string& Logger::name() const { return impl_->name; }
bool Logger::isEnabledFor(LogLevel level) const noexcept {
    return static_cast<int>(level) >= impl_->threshold.load(std::memory_order_relaxed);
}
void Logger::setThreshold(LogLevel level) noexcept { impl_->threshold.store(static_cast<int>(level)); }

void Logger::attach(std::shared_ptr<LogSink> sink) {
    std::lock_guard lk(impl_->m);
    auto next = std::make_shared<std::vector<std::shared_ptr<LogSink>>>(*impl_->sinks);
    next->push_back(std::move(sink));
    std::atomic_store(&impl_->sinks, std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>>(next));
}
void Logger::detach(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lk(impl_->m);
    auto next = std::make_shared<std::vector<std::shared_ptr<LogSink>>>();
    for (auto& s : *impl_->sinks)
        if (s != sink) next->push_back(s);
    std::atomic_store(&impl_->sinks, std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>>(next));
}
void Logger::log(LogLevel level, std::string message) {
    if (!isEnabledFor(level)) return;
    LogRecord r{impl_->name, level, std::chrono::system_clock::now(), std::move(message)};
    auto sinks = std::atomic_load(&impl_->sinks);
    for (auto& s : *sinks) s->write(r);
}

namespace {
class StderrSink : public LogSink {
public:
    void write(const LogRecord& r) override {
        std::string line = formatLogLine(r) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};
}  // namespace

Logger& eventLog() {
    static Logger* logger = [] {
        auto* l = new Logger("quorvane");
        l->attach(std::make_shared<StderrSink>());
        return l;
    }();
    return *logger;
}
Logger& trafficLog() {
    static Logger* logger = [] {
        auto* l = new Logger("quorvane.traffic");
        l->setThreshold(LogLevel::Warning);
        return l;
    }();
    return *logger;
}

static std::map<std::string, bool> g_switches{
    {"saveDebugLog", false}, {"saveTrafficLog", false}, {"consoleTraffic", false}};

void enable_debug_log() { throw std::runtime_error("debug log not available yet"); }
void disable_debug_log() {}
void enable_traffic_log() { throw std::runtime_error("traffic log not available yet"); }
void disable_traffic_log() {}
void enable_console_traffic() {
    static auto sink = std::make_shared<StderrSink>();
    if (g_switches["consoleTraffic"]) return;
    trafficLog().attach(sink);
    trafficLog().setThreshold(LogLevel::Info);
    g_switches["consoleTraffic"] = true;
}
void disable_console_traffic() {}
std::map<std::string, bool> log_settings() { return g_switches; }
std::map<std::string, bool> apply_log_settings(const std::map<std::string, bool>&) { return g_switches; }
void flushConsoleLog() {}

}  // namespace tarvelo
