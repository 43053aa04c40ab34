#pragma once
// What the serial, TCP, pipe and MQTT sources share: the reader thread they own, their connection
// log, the pause between attempts, the line reader their bytes go through and the hand-over of
// lines to the queue.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "sources/connection_log.h"
#include "sources/line_reader.h"
#include "sources/line_source.h"
#include "support/clock.h"
#include "support/log_rate_limit.h"

namespace tarvelo {

// What a source does with a line when its queue is full.
enum class WhenQueueFull {
    Wait,  // the peer can wait (TCP flow control, a pipe's writer): hold the reader until there is room
    Drop,  // the peer cannot be held back (a serial line, a broker's stream): drop it with a warning
};

class ThreadedSource : public LineSource, private LineReader::Sink {
  public:
    // Lines dropped for their length (they count among counts.dropped too).
    std::atomic<unsigned long long> droppedOverlong{0};

    void startThread() final;
    void join() override;
    std::string displayName() const override { return log_.name(); }
    ConnectionLog& connectionLog() { return log_; }

  protected:
    ThreadedSource(SourceConfiguration config, RunningFlag& running, LineQueue& queue, std::string name,
                   WhenQueueFull whenFull, const char* queueFullWarning, const Clock& clock);

    // The body of the reader thread; returns once keepRunning() is false.
    virtual void readerLoop() = 0;
    // Logs the kind's start line.
    virtual void logStarted() = 0;
    // At most 15 characters, shown by ps and debuggers.
    virtual const char* threadName() const = 0;
    // Called on the stopping thread to wake a reader that waits for data; must be thread safe.
    virtual void wakeReader() {}
    // Called once before the thread starts (opens what wakeReader needs).
    virtual void prepareThread() {}

    // Ends the reader thread even while the store still runs: every derived destructor calls this
    // first, before its members go away.
    void endThread();

    bool keepRunning() const { return !quit_.load(std::memory_order_relaxed) && running.isSet(); }
    bool quitting() const { return quit_.load(); }
    // Waits `d` unless the source is stopped first; returns keepRunning().
    bool pause(std::chrono::milliseconds d);

    void stampSuccess() { lastSuccessTime.store(clock_.wallNow(), std::memory_order_relaxed); }
    // Trims `line` and queues it; a full queue holds the reader or drops the line with the kind's
    // warning, as the kind's WhenQueueFull says.
    void queueLine(std::string_view line);

    const Clock& clock_;
    ConnectionLog log_;
    // Every byte the source receives goes through here; good lines come back to queueLine. Used by
    // the reader thread only (for MQTT: the client's network thread).
    LineReader reader_{*this};

  private:
    void goodLine(std::string_view line) override { queueLine(line); }
    // Counts a bad line among the received and the dropped ones and logs it, a few times a minute
    // at most however fast a peer sends them.
    void badLine(LineFault fault, const std::string& why) override;

    const WhenQueueFull whenFull_;
    const char* const queueFullWarning_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
    LogRateLimit badLineLog_;
};

}  // namespace tarvelo
