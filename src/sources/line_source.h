#pragma once
// What every line source (serial, TCP, pipe, MQTT) offers the store and the connection display.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/source_config.h"
#include "sources/line_queue.h"
#include "support/running_flag.h"

namespace tarvelo {

class LineRecorder;

// Per-source line counts, added to by the reader and parse threads and read by the connection list
// without a lock.
struct LineCounts {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> failed{0};
};

class LineSource {
  public:
    LineSource(SourceConfiguration config, RunningFlag& running, LineQueue& queueReceive)
        : config(std::move(config)), running(running), queueReceive(queueReceive) {}
    virtual ~LineSource() = default;
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // Starts the reader thread, logs the start line, returns at once.
    virtual void startThread() = 0;
    // Sources that can wake a blocked reader say so; the store calls stop() only on those.
    virtual bool hasStop() const { return false; }
    virtual void stop() {}
    // Waits for the reader thread to end (after the running flag was cleared).
    virtual void join() = 0;
    // "TCP 127.0.0.1:2000" and the like: the name in the connection log and the connection list.
    virtual std::string displayName() const = 0;

    const SourceConfiguration config;
    RunningFlag& running;
    LineQueue& queueReceive;

    std::atomic<bool> connected{false};
    LineCounts counts;
    // Where every received line is also written, when the program records; set before startThread.
    LineRecorder* recorder = nullptr;
    // NaN while no line has arrived.
    std::atomic<double> lastSuccessTime{std::nan("")};

    std::optional<std::string> lastError() const {
        std::lock_guard lk(errorMutex_);
        return lastError_;
    }
    void setLastError(std::optional<std::string> e) {
        std::lock_guard lk(errorMutex_);
        lastError_ = std::move(e);
    }

  private:
    mutable std::mutex errorMutex_;
    std::optional<std::string> lastError_;
};

// Picks the source by the kind of the record.
std::unique_ptr<LineSource> makeSource(const SourceConfiguration& config, RunningFlag& running,
                                       LineQueue& queueReceive);

}  // namespace tarvelo
