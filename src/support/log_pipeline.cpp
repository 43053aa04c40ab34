// The console writer thread, its two bounded queues and the log files.
//
// Threads that read and decode data must never wait for a slow console: an entry that finds its
// queue full is dropped and counted, and the writer reports the count now and then. The files are
// written in the caller's thread, so they receive every line.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "support/clock.h"
#include "support/log.h"
#include "support/paths.h"

namespace tarvelo {

namespace {

struct ConsoleQueue {
    explicit ConsoleQueue(std::size_t capacity) : capacity(capacity) {}
    const std::size_t capacity;
    std::deque<LogEntry> entries;
    // Queued plus taken and still being written: what the exit flush waits for.
    std::size_t unfinished = 0;
};

// Straight to the descriptor, not through stdio: a writer blocked on a full terminal or pipe then holds
// no stdio lock that the exit of the program would wait for. (stderr is unbuffered: nothing printed
// through stdio waits behind these lines.)
void writeToStderr(std::string_view line) {
    while (!line.empty()) {
        ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

struct LogPipeline::Impl {
    explicit Impl(LogPipelineOptions o)
        : options(std::move(o)),
          clock(options.clock ? *options.clock : SystemClock::instance()),
          eventQueue(options.eventQueueSize),
          trafficQueue(options.trafficQueueSize) {
        if (!options.consoleWrite) options.consoleWrite = writeToStderr;
        if (!options.logPath) options.logPath = [](const std::string& name) { return logPath(name); };
    }

    LogPipelineOptions options;
    const Clock& clock;
    Logger events;
    Logger traffic;

    // One lock for both queues, so that the writer can wait for either with one condition.
    mutable std::mutex queueMutex;
    std::condition_variable entryQueued;
    std::condition_variable entryDone;
    ConsoleQueue eventQueue;
    ConsoleQueue trafficQueue;
    bool writerWaiting = false;
    bool stopping = false;
    std::atomic<std::uint64_t> droppedCount{0};
    std::thread writer;

    // The switches run one at a time.
    mutable std::mutex switchMutex;
    bool debugEnabled = false;
    bool trafficEnabled = false;
    bool consoleTrafficEnabled = false;
    std::shared_ptr<LogSink> consoleEvents;
    std::shared_ptr<LogSink> consoleTraffic;
    std::shared_ptr<LogSink> debugFile;
    std::shared_ptr<LogSink> trafficFile;

    // Never waits for room: a full queue drops the entry and counts it.
    void put(ConsoleQueue& q, LogEntry entry) {
        bool wake;
        {
            std::lock_guard lk(queueMutex);
            if (q.entries.size() >= q.capacity) {
                droppedCount.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            q.entries.push_back(std::move(entry));
            ++q.unfinished;
            wake = writerWaiting;
        }
        if (wake) entryQueued.notify_one();
    }

    void writeConsole(const LogEntry& r) {
        try {
            std::string line = formatLogLine(r);
            line += '\n';
            options.consoleWrite(line);
        } catch (...) {
            // A console that fails loses the line; the entry still counts as written.
        }
    }

    void runWriter() {
        pthread_setname_np(pthread_self(), "log-writer");
        std::uint64_t reported = 0;
        double lastReport = clock.monotonicNow();
        for (;;) {
            std::optional<LogEntry> entry;
            ConsoleQueue* from = nullptr;
            {
                std::unique_lock lk(queueMutex);
                if (eventQueue.entries.empty() && trafficQueue.entries.empty() && !stopping) {
                    writerWaiting = true;
                    entryQueued.wait_for(lk, std::chrono::milliseconds(200), [this] {
                        return stopping || !eventQueue.entries.empty() || !trafficQueue.entries.empty();
                    });
                    writerWaiting = false;
                }
                if (stopping) return;
                // Events first: a flood of traffic never holds an event back.
                if (!eventQueue.entries.empty())
                    from = &eventQueue;
                else if (!trafficQueue.entries.empty())
                    from = &trafficQueue;
                if (from) {
                    entry.emplace(std::move(from->entries.front()));
                    from->entries.pop_front();
                }
            }
            if (entry) {
                writeConsole(*entry);
                {
                    std::lock_guard lk(queueMutex);
                    --from->unfinished;
                }
                entryDone.notify_all();
            }
            std::uint64_t dropped = droppedCount.load(std::memory_order_relaxed);
            double now = clock.monotonicNow();
            if (dropped > reported && now - lastReport >= options.dropReportInterval) {
                std::uint64_t n = dropped - reported;
                reported = dropped;
                lastReport = now;
                // Straight to the console: the report is about the console and stays out of debug.log.
                writeConsole(LogEntry{
                    LogLevel::Warning, std::chrono::system_clock::now(),
                    fmt::sprintf("Console too slow, skipped %d log lines (data was not delayed)", n)});
            }
        }
    }

    void updateTrafficLevel() {
        traffic.setThreshold(trafficEnabled || consoleTrafficEnabled ? LogLevel::Info : LogLevel::Warning);
    }

    std::shared_ptr<LogSink> openFile(const std::string& filename);
};

namespace {

class QueueSink final : public LogSink {
  public:
    QueueSink(LogPipeline::Impl& pipeline, ConsoleQueue& queue) : pipeline_(pipeline), queue_(queue) {}
    void write(const LogEntry& r) override { pipeline_.put(queue_, r); }

  private:
    LogPipeline::Impl& pipeline_;
    ConsoleQueue& queue_;
};

// A log file, open from its first switch-on to the end of the pipeline. Each line goes out in one
// write under the sink's lock, so lines of different threads never mix and nothing waits in a buffer.
class FileSink final : public LogSink {
  public:
    FileSink(LogPipeline::Impl& pipeline, int fd, std::string path)
        : pipeline_(pipeline), fd_(fd), path_(std::move(path)) {}
    ~FileSink() override { ::close(fd_); }

    void write(const LogEntry& r) override {
        std::string line = formatLogLine(r);
        line += '\n';
        int error = 0;
        {
            std::lock_guard lk(m_);
            std::string_view rest = line;
            while (!rest.empty()) {
                ssize_t n = ::write(fd_, rest.data(), rest.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    error = n < 0 ? errno : EIO;
                    break;
                }
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            if (!error) {
                failing_ = false;
                return;
            }
            if (failing_) return;
            failing_ = true;
        }
        // The caller never hears of it; the console says so once per run of failures. Not through
        // a logger: the failing file may be one of its sinks.
        pipeline_.put(pipeline_.eventQueue, LogEntry{LogLevel::Error, std::chrono::system_clock::now(),
                                                     fmt::format("Could not write to {}: {}", path_,
                                                                 std::generic_category().message(error))});
    }

  private:
    LogPipeline::Impl& pipeline_;
    std::mutex m_;
    int fd_;
    std::string path_;
    bool failing_ = false;
};

}  // namespace

std::shared_ptr<LogSink> LogPipeline::Impl::openFile(const std::string& filename) {
    std::string path = options.logPath(filename).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not open " + path);
    return std::make_shared<FileSink>(*this, fd, std::move(path));
}

LogPipeline::LogPipeline(LogPipelineOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl& p = *impl_;
    p.events.setThreshold(LogLevel::Info);
    p.consoleEvents = std::make_shared<QueueSink>(p, p.eventQueue);
    p.consoleTraffic = std::make_shared<QueueSink>(p, p.trafficQueue);
    p.events.attach(p.consoleEvents);
    p.updateTrafficLevel();
    p.writer = std::thread([&p] { p.runWriter(); });
}

LogPipeline::~LogPipeline() {
    {
        std::lock_guard lk(impl_->queueMutex);
        impl_->stopping = true;
    }
    impl_->entryQueued.notify_all();
    impl_->writer.join();
}

Logger& LogPipeline::events() {
    return impl_->events;
}
Logger& LogPipeline::traffic() {
    return impl_->traffic;
}

void LogPipeline::enableDebugLog() {
    Impl& p = *impl_;
    std::lock_guard lk(p.switchMutex);
    if (p.debugEnabled) return;
    if (!p.debugFile) p.debugFile = p.openFile("debug.log");
    p.events.attach(p.debugFile);
    p.debugEnabled = true;
}

void LogPipeline::disableDebugLog() {
    Impl& p = *impl_;
    std::lock_guard lk(p.switchMutex);
    if (!p.debugEnabled) return;
    p.events.detach(p.debugFile);
    p.debugEnabled = false;
}

void LogPipeline::enableTrafficLog() {
    Impl& p = *impl_;
    std::lock_guard lk(p.switchMutex);
    if (p.trafficEnabled) return;
    if (!p.trafficFile) p.trafficFile = p.openFile("traffic.log");
    p.traffic.attach(p.trafficFile);
    p.trafficEnabled = true;
    p.updateTrafficLevel();
}

void LogPipeline::disableTrafficLog() {
    Impl& p = *impl_;
    std::lock_guard lk(p.switchMutex);
    if (!p.trafficEnabled) return;
    p.traffic.detach(p.trafficFile);
    p.trafficEnabled = false;
    p.updateTrafficLevel();
}

void LogPipeline::enableConsoleTraffic() {
    Impl& p = *impl_;
    std::lock_guard lk(p.switchMutex);
    if (p.consoleTrafficEnabled) return;
    p.traffic.attach(p.consoleTraffic);
    p.consoleTrafficEnabled = true;
    p.updateTrafficLevel();
}

void LogPipeline::disableConsoleTraffic() {
    Impl& p = *impl_;
    std::lock_guard lk(p.switchMutex);
    if (!p.consoleTrafficEnabled) return;
    p.traffic.detach(p.consoleTraffic);
    p.consoleTrafficEnabled = false;
    p.updateTrafficLevel();
}

std::map<std::string, bool> LogPipeline::settings() const {
    std::lock_guard lk(impl_->switchMutex);
    return {{"saveDebugLog", impl_->debugEnabled},
            {"saveTrafficLog", impl_->trafficEnabled},
            {"consoleTraffic", impl_->consoleTrafficEnabled}};
}

std::map<std::string, bool> LogPipeline::applySettings(const std::map<std::string, bool>& settings) {
    using Switch = void (LogPipeline::*)();
    struct Entry {
        std::string_view name;
        Switch on, off;
    };
    static constexpr Entry table[] = {
        {kLogSwitchNames[0], &LogPipeline::enableDebugLog, &LogPipeline::disableDebugLog},
        {kLogSwitchNames[1], &LogPipeline::enableTrafficLog, &LogPipeline::disableTrafficLog},
        {kLogSwitchNames[2], &LogPipeline::enableConsoleTraffic, &LogPipeline::disableConsoleTraffic},
    };
    for (const Entry& e : table) {
        auto it = settings.find(std::string(e.name));
        if (it == settings.end()) continue;
        (this->*(it->second ? e.on : e.off))();
    }
    return this->settings();
}

bool LogPipeline::flushConsole(std::chrono::milliseconds limit) {
    Impl& p = *impl_;
    std::unique_lock lk(p.queueMutex);
    return p.entryDone.wait_for(
        lk, limit, [&p] { return p.eventQueue.unfinished == 0 && p.trafficQueue.unfinished == 0; });
}

std::uint64_t LogPipeline::dropped() const {
    return impl_->droppedCount.load();
}

std::size_t LogPipeline::pendingEvents() const {
    std::lock_guard lk(impl_->queueMutex);
    return impl_->eventQueue.unfinished;
}

std::size_t LogPipeline::pendingTraffic() const {
    std::lock_guard lk(impl_->queueMutex);
    return impl_->trafficQueue.unfinished;
}

}  // namespace tarvelo
