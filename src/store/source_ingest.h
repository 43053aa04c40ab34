#pragma once
// One source's lines on their way into the store. The source's reader frames lines into its line
// queue; a few workers each take a batch of them in turn, decode it outside the store's lock and
// merge it. Batches are taken and merged in the same order, so the lines of a source are merged
// in the order they came, while one worker decodes its batch as the other merges the one before:
// reading, decoding and merging overlap, and one busy source keeps more than one core busy. A
// worker merges what it decoded itself, so the records stay in its cache and its allocator.
//
// Lossless like the line queue: a worker takes lines only when it goes on to decode them, so a
// source whose workers are busy fills its line queue, which holds its reader and so the peer.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sources/line_queue.h"
#include "sources/line_source.h"
#include "store/traffic_store.h"
#include "support/clock.h"
#include "support/log_rate_limit.h"
#include "support/running_flag.h"

namespace tarvelo {

class SourceIngest {
  public:
    // At most this many lines go into one batch: enough that the locks are taken seldom, few enough
    // that a batch's records are still in the cache when they are merged.
    static constexpr std::size_t kBatchLines = 512;
    // Workers of one source: decoding takes about as long as merging, so two keep both busy.
    static constexpr std::size_t kWorkers = 2;

    SourceIngest(TrafficStore& store, LineQueue& lines, LineSource& source, const RunningFlag& running,
                 const Clock& clock);
    SourceIngest(const SourceIngest&) = delete;
    SourceIngest& operator=(const SourceIngest&) = delete;
    ~SourceIngest();  // joins

    void start();
    // After the running flag was cleared: every worker looks at it again.
    void wake();
    void join();

  private:
    void work();
    // Takes the next lines from the queue into `lines` (waiting for them a while when there are
    // few) and returns the batch's place in the merge order.
    std::uint64_t takeLines(std::vector<std::string>& lines);
    // Waits for the batch's turn to merge; false once the flag is cleared.
    bool awaitTurn(std::uint64_t ticket);
    void passTurn();
    // Counts a line that could not be decoded or merged and logs it, unless many were logged of
    // late: a peer can send such lines as fast as it likes, and the workers share one limit.
    void lineFailed(const std::exception_ptr& e);

    TrafficStore& store_;
    LineQueue& lines_;
    LineSource& source_;
    const RunningFlag& running_;
    const Clock& clock_;

    std::mutex takeLock_;  // one worker takes lines from the queue at a time
    std::uint64_t nextTicket_ = 0;
    std::mutex turnLock_;
    std::condition_variable turnPassed_;
    std::uint64_t turn_ = 0;  // the batch whose merge is next
    bool stopping_ = false;   // set by wake()

    std::mutex failureLogLock_;
    LogRateLimit failureLog_;

    std::vector<std::thread> workers_;
};

}  // namespace tarvelo
