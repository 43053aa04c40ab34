#include "sources/threaded_source.h"

#include <pthread.h>

#include <algorithm>

#include "sources/line_recorder.h"
#include "sources/line_text.h"
#include "support/log.h"

namespace tarvelo {

ThreadedSource::ThreadedSource(SourceConfiguration config, RunningFlag& running, LineQueue& queue,
                               std::string name, WhenQueueFull whenFull, const char* queueFullWarning,
                               const Clock& clock)
    : LineSource(std::move(config), running, queue),
      clock_(clock),
      log_(*this, std::move(name), clock),
      whenFull_(whenFull),
      queueFullWarning_(queueFullWarning) {}

void ThreadedSource::startThread() {
    if (thread_.joinable()) return;
    logStarted();
    prepareThread();
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), threadName());
        try {
            readerLoop();
        } catch (const std::exception& e) {
            // The loops catch their own failures; this only keeps a bug from taking the process down.
            eventLog().error("%s: reader ended: %s", displayName(), e.what());
        }
    });
}

void ThreadedSource::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ThreadedSource::endThread() {
    quit_.store(true);
    wakeReader();
    queueReceive.wake();
    join();
}

bool ThreadedSource::pause(std::chrono::milliseconds d) {
    // Short slices so that a destructor (which cannot clear the store's flag) is not kept waiting;
    // clearing the flag wakes the wait at once.
    constexpr std::chrono::milliseconds slice(100);
    auto until = std::chrono::steady_clock::now() + d;
    while (keepRunning()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) break;
        running.sleepWhileSet(std::min(left, slice));
    }
    return keepRunning();
}

void ThreadedSource::queueLine(std::string_view line) {
    std::string text(trimLine(line));
    counts.received.fetch_add(1, std::memory_order_relaxed);
    if (recorder) recorder->record(clock_.wallNow(), displayName(), text);
    if (whenFull_ == WhenQueueFull::Wait) {
        // Gives up only when the source stops: the line then goes with the rest of the stream.
        queueReceive.pushWaiting(std::move(text), [this] { return keepRunning(); });
        return;
    }
    if (!queueReceive.tryPush(std::move(text))) {
        counts.dropped.fetch_add(1, std::memory_order_relaxed);
        eventLog().warning(queueFullWarning_);
    }
}

void ThreadedSource::badLine(LineFault fault, const std::string& why) {
    counts.received.fetch_add(1, std::memory_order_relaxed);
    counts.dropped.fetch_add(1, std::memory_order_relaxed);
    if (fault == LineFault::TooLong) droppedOverlong.fetch_add(1, std::memory_order_relaxed);
    if (badLineLog_.allow(clock_.monotonicNow()))
        eventLog().warning("%s: dropped a line %s%s", displayName(), why, badLineLog_.suffix());
}

}  // namespace tarvelo
