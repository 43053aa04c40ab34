#include "store/source_ingest.h"

#include <chrono>
#include <exception>
#include <utility>

#include "support/log.h"
#include "support/errors.h"

namespace tarvelo {

namespace {

constexpr auto kParseBatchInterval = std::chrono::milliseconds(50);
constexpr auto kFailurePause = std::chrono::seconds(5);

}  // namespace

void SourceIngest::lineFailed(const std::exception_ptr& e) {
    source_.counts.failed.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lk(failureLogLock_);
    if (failureLog_.allow(clock_.monotonicNow()))
        eventLog().error("Parser error on line, skipping: %s (%s)%s", whatOf(e), source_.displayName(),
                         failureLog_.suffix());
}

SourceIngest::SourceIngest(TrafficStore& store, LineQueue& lines, LineSource& source,
                           const RunningFlag& running, const Clock& clock)
    : store_(store), lines_(lines), source_(source), running_(running), clock_(clock) {}

SourceIngest::~SourceIngest() {
    wake();
    join();
}

void SourceIngest::start() {
    try {
        for (std::size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        wake();
        join();
        throw;
    }
}

void SourceIngest::wake() {
    {
        std::lock_guard lk(turnLock_);
        stopping_ = true;
    }
    turnPassed_.notify_all();
}

void SourceIngest::join() {
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    workers_.clear();
}

std::uint64_t SourceIngest::takeLines(std::vector<std::string>& lines) {
    std::lock_guard lk(takeLock_);
    // A light feed is taken in batches every 50 ms; a burst that fills half the queue is taken at
    // once, so that the source seldom has to wait. Lines that wait already are taken without
    // waiting for more: the other worker may be idle meanwhile.
    if (lines_.size() == 0) lines_.waitForLines(kParseBatchInterval, [this] { return running_.isSet(); });
    std::string line;
    while (lines.size() < kBatchLines && lines_.tryPop(line)) lines.push_back(std::move(line));
    return nextTicket_++;
}

bool SourceIngest::awaitTurn(std::uint64_t ticket) {
    std::unique_lock lk(turnLock_);
    turnPassed_.wait(lk, [&] { return stopping_ || turn_ == ticket; });
    return !stopping_;
}

void SourceIngest::passTurn() {
    {
        std::lock_guard lk(turnLock_);
        ++turn_;
    }
    turnPassed_.notify_all();
}

void SourceIngest::work() {
    const MergeFailure failed = [this](std::uint32_t, std::exception_ptr e) { lineFailed(e); };
    std::vector<std::string> lines;
    DecodedLines batch;
    while (running_.isSet()) {
        lines.clear();
        batch.clear();
        std::uint64_t ticket = 0;
        try {
            ticket = takeLines(lines);
        } catch (...) {
            eventLog().error("Parser error: %s", whatOf(std::current_exception()));
            running_.sleepWhileSet(kFailurePause);
            continue;
        }
        for (const std::string& line : lines) {
            try {
                store_.decodeLine(line, batch);
            } catch (...) {
                lineFailed(std::current_exception());
            }
        }
        // Every ticket passes its turn, whatever happens to its batch: the next batch waits for it.
        if (!awaitTurn(ticket)) return;
        try {
            store_.mergeDecoded(batch, failed);
        } catch (...) {
            try {
                eventLog().error("Parser error: %s", whatOf(std::current_exception()));
            } catch (...) {
            }
        }
        passTurn();
    }
}

}  // namespace tarvelo
