#pragma once
// Helpers for the source tests: capture of the event log, waiting on conditions with generous
// time-outs, and counts of the process's threads and descriptors for leak checks.

#include <gtest/gtest.h>

#include <dirent.h>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sources/line_queue.h"
#include "support/log.h"

namespace tarvelo::testing {

using namespace std::chrono_literals;

inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return pred();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class LogCapture : public LogSink {
  public:
    void write(const LogRecord& r) override {
        std::lock_guard lk(m_);
        records_.push_back(r);
    }
    std::vector<LogRecord> records() const {
        std::lock_guard lk(m_);
        return records_;
    }
    // Messages that start with `prefix` (a source's display name), in order.
    std::vector<std::string> messages(const std::string& prefix = "") const {
        std::vector<std::string> out;
        for (auto& r : records())
            if (r.message.rfind(prefix, 0) == 0) out.push_back(r.message);
        return out;
    }
    std::size_t count(const std::string& exact) const {
        std::size_t n = 0;
        for (auto& r : records()) n += r.message == exact;
        return n;
    }
    std::size_t countStartingWith(const std::string& prefix) const { return messages(prefix).size(); }
    bool waitFor(const std::string& exact, std::chrono::milliseconds timeout = 30s) const {
        return waitUntil([&] { return count(exact) > 0; }, timeout);
    }
    bool waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout = 30s) const {
        return waitUntil([&] { return countStartingWith(prefix) > 0; }, timeout);
    }
    std::optional<LogLevel> levelOf(const std::string& exact) const {
        for (auto& r : records())
            if (r.message == exact) return r.level;
        return std::nullopt;
    }
    std::string dump() const {
        std::string s;
        for (auto& r : records()) s += std::string(levelName(r.level)) + " " + r.message + "\n";
        return s;
    }

  private:
    mutable std::mutex m_;
    std::vector<LogRecord> records_;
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

inline std::vector<std::string> drain(LineQueue& q) {
    std::vector<std::string> out;
    std::string s;
    while (q.tryPop(s)) out.push_back(s);
    return out;
}

// Collects lines from `q` into `got` until it holds `n` of them or the time is up.
inline bool waitForLines(LineQueue& q, std::vector<std::string>& got, std::size_t n,
                         std::chrono::milliseconds timeout = 20s) {
    return waitUntil(
        [&] {
            for (auto& l : drain(q)) got.push_back(l);
            return got.size() >= n;
        },
        timeout);
}

inline int countDir(const char* path) {
    int n = 0;
    if (DIR* d = opendir(path)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
// The descriptor that reads the directory counts too, so compare counts, not absolute values.
inline int openFdCount() {
    return countDir("/proc/self/fd");
}
inline int threadCount() {
    return countDir("/proc/self/task");
}

}  // namespace tarvelo::testing
