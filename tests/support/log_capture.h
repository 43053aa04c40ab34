#pragma once
// What the program writes to its event log during a test: every entry, in order.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/log.h"
#include "tests/support/wait.h"

namespace tarvelo::testing {

class LogCapture : public LogSink {
  public:
    void write(const LogEntry& r) override {
        std::lock_guard lk(m_);
        entries_.push_back(r);
    }
    std::vector<LogEntry> entries() const {
        std::lock_guard lk(m_);
        return entries_;
    }
    // Messages that start with `prefix` (a source's display name, say), in order.
    std::vector<std::string> messages(const std::string& prefix = "") const {
        std::vector<std::string> out;
        for (auto& r : entries())
            if (r.message.rfind(prefix, 0) == 0) out.push_back(r.message);
        return out;
    }
    std::size_t count(const std::string& exact) const {
        std::size_t n = 0;
        for (auto& r : entries()) n += r.message == exact;
        return n;
    }
    std::size_t countStartingWith(const std::string& prefix) const { return messages(prefix).size(); }
    // The first entry whose message starts with `prefix`.
    std::optional<LogEntry> first(const std::string& prefix) const {
        for (auto& r : entries())
            if (r.message.rfind(prefix, 0) == 0) return r;
        return std::nullopt;
    }
    bool waitFor(const std::string& exact,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return waitUntil([&] { return count(exact) > 0; }, timeout);
    }
    bool waitForPrefix(const std::string& prefix,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return waitUntil([&] { return countStartingWith(prefix) > 0; }, timeout);
    }
    std::optional<LogLevel> levelOf(const std::string& exact) const {
        for (auto& r : entries())
            if (r.message == exact) return r.level;
        return std::nullopt;
    }
    void clear() {
        std::lock_guard lk(m_);
        entries_.clear();
    }
    std::string dump() const {
        std::string s;
        for (auto& r : entries()) s += std::string(levelName(r.level)) + " " + r.message + "\n";
        return s;
    }

  private:
    mutable std::mutex m_;
    std::vector<LogEntry> entries_;
};

// Attaches a capture to the event log for the life of the guard.
class ScopedCapture {
  public:
    ScopedCapture() : c_(std::make_shared<LogCapture>()) { eventLog().attach(c_); }
    ~ScopedCapture() { eventLog().detach(c_); }
    LogCapture* operator->() const { return c_.get(); }
    LogCapture& operator*() const { return *c_; }

  private:
    std::shared_ptr<LogCapture> c_;
};

}  // namespace tarvelo::testing
