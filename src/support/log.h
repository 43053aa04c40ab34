#pragma once
// The two loggers of the program: the event log and the traffic log.
// Messages use printf-style templates ("%s", "%d", "%.0f"); a message below a logger's threshold is
// never built, so a decoder's traffic message costs nothing while no traffic switch is on.

#include <fmt/printf.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tarvelo {

enum class LogLevel { Info = 20, Warning = 30, Error = 40 };

const char* levelName(LogLevel level);

struct LogEntry {
    LogLevel level;
    std::chrono::system_clock::time_point time;
    std::string message;
};

// "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message" in local time, without a line end.
std::string formatLogLine(const LogEntry& r);

// Something a logger hands its entries to (console queue, log file, a test's capture).
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(const LogEntry& r) = 0;
};

class Logger {
  public:
    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    ~Logger();

    // Inline: this check is all that a message below the threshold costs.
    bool isEnabledFor(LogLevel level) const noexcept {
        return static_cast<int>(level) >= threshold_.load(std::memory_order_relaxed);
    }
    void setThreshold(LogLevel level) noexcept;

    // Safe while other threads log.
    void attach(std::shared_ptr<LogSink> sink);
    void detach(const std::shared_ptr<LogSink>& sink);

    // Hands a ready message to every attached sink when the level passes the threshold.
    void log(LogLevel level, std::string message);

    template <typename... Args>
    void info(const char* tmpl, const Args&... args) {
        if (isEnabledFor(LogLevel::Info)) log(LogLevel::Info, build(tmpl, args...));
    }
    template <typename... Args>
    void warning(const char* tmpl, const Args&... args) {
        if (isEnabledFor(LogLevel::Warning)) log(LogLevel::Warning, build(tmpl, args...));
    }
    template <typename... Args>
    void error(const char* tmpl, const Args&... args) {
        if (isEnabledFor(LogLevel::Error)) log(LogLevel::Error, build(tmpl, args...));
    }

  private:
    template <typename... Args>
    static std::string build(const char* tmpl, const Args&... args) {
        if constexpr (sizeof...(Args) == 0)
            return tmpl;
        else
            return fmt::sprintf(tmpl, args...);
    }
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<int> threshold_{static_cast<int>(LogLevel::Info)};
};

// The event log: connection events, failures, notices. Threshold INFO.
Logger& eventLog();
// The traffic log: one message per decoded record. Threshold INFO while
// "saveTrafficLog" or "consoleTraffic" is on, WARNING otherwise.
Logger& trafficLog();

// The three switches. An on-operation that cannot open its file throws std::system_error and
// leaves the switch off; the next switch-on tries again.
void enableDebugLog();
void disableDebugLog();
void enableTrafficLog();
void disableTrafficLog();
void enableConsoleTraffic();
void disableConsoleTraffic();

// {"saveDebugLog", "saveTrafficLog", "consoleTraffic"} -> on/off.
std::map<std::string, bool> logSettings();
// Applies the named switches in the order above; names absent leave their switch as it is.
std::map<std::string, bool> applyLogSettings(const std::map<std::string, bool>& settings);

// Waits (at most 2 s) until the console has written what is queued; called at normal exit.
void flushConsoleLog();

// The switch names in their fixed order, the order in which applyLogSettings applies them and in
// which they are shown.
inline constexpr std::array<std::string_view, 3> kLogSwitchNames{"saveDebugLog", "saveTrafficLog",
                                                                 "consoleTraffic"};

inline constexpr std::size_t kEventQueueSize = 1000;
inline constexpr std::size_t kLogQueueSize = 5000;
inline constexpr double kDropReportInterval = 5.0;

class Clock;

// How one logging pipeline is put together. The program has one (logPipeline()); tests build their
// own with a slow console, a log directory of their own or a clock they move.
struct LogPipelineOptions {
    std::size_t eventQueueSize = kEventQueueSize;
    std::size_t trafficQueueSize = kLogQueueSize;
    double dropReportInterval = kDropReportInterval;
    // Writes one formatted line (line end included) to the console; called only by the writer
    // thread. Anything it throws is ignored. Default: standard error, flushed after each line.
    std::function<void(std::string_view line)> consoleWrite;
    // Where a log file of that name is opened at its first switch-on. Default: logPath.
    std::function<std::filesystem::path(const std::string& filename)> logPath;
    // Monotonic time of the drop report. Default: the system clock.
    const Clock* clock = nullptr;
};

// The event and traffic loggers with their console writer thread ("log-writer"), the two bounded
// console queues that never block a caller, the drop counter and the two log files.
class LogPipeline {
  public:
    explicit LogPipeline(LogPipelineOptions options = {});
    // Stops the writer thread; lines still queued are not written. The program's own pipeline is
    // never destroyed.
    ~LogPipeline();
    LogPipeline(const LogPipeline&) = delete;
    LogPipeline& operator=(const LogPipeline&) = delete;

    Logger& events();
    Logger& traffic();

    void enableDebugLog();
    void disableDebugLog();
    void enableTrafficLog();
    void disableTrafficLog();
    void enableConsoleTraffic();
    void disableConsoleTraffic();
    std::map<std::string, bool> settings() const;
    std::map<std::string, bool> applySettings(const std::map<std::string, bool>& settings);

    // Waits until both console queues are written out, at most `limit`. True when they are.
    bool flushConsole(std::chrono::milliseconds limit);

    // Entries dropped because their console queue was full, since the start.
    std::uint64_t dropped() const;
    // Entries waiting for the console or being written, per queue.
    std::size_t pendingEvents() const;
    std::size_t pendingTraffic() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The program's pipeline, set up at its first use (which also registers the exit flush).
LogPipeline& logPipeline();

}  // namespace tarvelo
