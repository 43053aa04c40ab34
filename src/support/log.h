#pragma once
// The two loggers of the program: the event log ("quorvane") and the traffic log ("quorvane.traffic").
// Messages use printf-style templates ("%s", "%d", "%.0f"); a message below a logger's threshold is
// never built, so a decoder's traffic message costs nothing while no traffic switch is on.

#include <fmt/printf.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace tarvelo {

enum class LogLevel { Info = 20, Warning = 30, Error = 40 };

const char* levelName(LogLevel level);

struct LogRecord {
    std::string loggerName;
    LogLevel level;
    std::chrono::system_clock::time_point time;
    std::string message;
};

// "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message" in local time, without a line end.
std::string formatLogLine(const LogRecord& r);

// Something a logger hands its records to (console queue, log file, a test's capture).
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& r) = 0;
};

class Logger {
public:
    explicit Logger(std::string name);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    ~Logger();

    const std::string& name() const;
    bool isEnabledFor(LogLevel level) const noexcept;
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
};

// The event log, "quorvane": connection events, failures, notices. Threshold INFO.
Logger& eventLog();
// The traffic log, "quorvane.traffic": one message per decoded record. Threshold INFO while
// "saveTrafficLog" or "consoleTraffic" is on, WARNING otherwise.
Logger& trafficLog();

// The three switches. An on-operation that cannot open its file throws std::system_error and
// leaves the switch off; the next switch-on tries again.
void enable_debug_log();
void disable_debug_log();
void enable_traffic_log();
void disable_traffic_log();
void enable_console_traffic();
void disable_console_traffic();

// {"saveDebugLog", "saveTrafficLog", "consoleTraffic"} -> on/off.
std::map<std::string, bool> log_settings();
// Applies the named switches in the order above; names absent leave their switch as it is.
std::map<std::string, bool> apply_log_settings(const std::map<std::string, bool>& settings);

// Waits (at most 2 s) until the console has written what is queued; called at normal exit.
void flushConsoleLog();

}  // namespace tarvelo
