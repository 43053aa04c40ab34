#pragma once
// The traffic as the readers see it: an immutable snapshot of the store's answers, taken once per
// interval and shared by every reader meanwhile. Each answer of a snapshot (the map's
// listing or the table's rows under one source filter) is copied from the store once, under the
// store's lock, by the first reader that wants it; every reader then filters, sorts, encodes and
// compresses from that copy holding no lock of the store. However many readers there are and
// however heavy their questions, the store's writers wait for a few copies per interval, not for
// each reader.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/table_page.h"
#include "store/traffic_queries.h"

namespace tarvelo {

// An answer's body, encoded once and shared by every request answered with it. Its gzip is made
// by the first request that takes gzip.
class EncodedAnswer {
  public:
    explicit EncodedAnswer(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    // The text's gzip at `level` (the level of the first call; a server keeps to one).
    const std::string& gzip(int level) const;
    // The same made ahead for readers to come; not counted as asked for.
    void gzipAhead(int level) const;
    // The level a reader asked the gzip at, 0 while none did.
    int gzipAsked() const { return askedLevel_.load(std::memory_order_relaxed); }
    // Whether the gzip is made.
    bool gzipReady() const { return zipReady_.load(std::memory_order_acquire); }

  private:
    std::string text_;
    mutable std::once_flag zipOnce_;
    mutable std::string zipped_;
    mutable std::atomic<int> askedLevel_{0};
    mutable std::atomic<bool> zipReady_{false};
};

class TrafficSnapshot {
  public:
    using Steady = std::chrono::steady_clock;
    TrafficSnapshot(std::shared_ptr<TrafficQueries> traffic, Steady::time_point taken)
        : traffic_(std::move(traffic)), taken_(taken) {}
    TrafficSnapshot(const TrafficSnapshot&) = delete;
    TrafficSnapshot& operator=(const TrafficSnapshot&) = delete;

    const TrafficQueries* traffic() const { return traffic_.get(); }
    Steady::time_point taken() const { return taken_; }

    // The map's listing under a source filter, as /api/aircraft and the live stream send it
    // (no popups). Throws what the store's query threw; the next caller asks again.
    std::shared_ptr<const EncodedAnswer> aircraft(const std::string& source) const;
    // The table's rows under a source filter; their `seen` counts from `copiedAt`.
    struct Rows {
        TableRows rows;
        Steady::time_point copiedAt;
    };
    std::shared_ptr<const Rows> tableRows(const std::string& source) const;
    // The table's answers, cut from tableRows(): what the store's own objectPage and objects
    // answer, `seen` as of the call.
    TablePage objectPage(const TableQuery& query) const;
    std::vector<ObjectRow> objects(const std::string& source) const;

    // Makes the map's whole listing now, and its gzip too when `previous` had one made, so that
    // the readers of this snapshot find them ready.
    void prepare(const TrafficSnapshot* previous) const;

    // Source filters one snapshot keeps answers for; answers for more are made and not kept, so
    // a client asking for many filters costs what it costs today and holds no memory.
    static constexpr std::size_t kKeptFilters = 8;

  private:
    template <typename T>
    struct Slot {
        std::once_flag once;
        std::shared_ptr<const T> value;  // written once under `once`
        std::atomic<bool> ready{false};  // set once `value` is written
        // The value when it is made, for a reader that must not wait for it.
        std::shared_ptr<const T> made() const {
            return ready.load(std::memory_order_acquire) ? value : nullptr;
        }
    };
    template <typename T, typename Make>
    std::shared_ptr<const T> kept(std::map<std::string, std::shared_ptr<Slot<T>>>& slots,
                                  const std::string& source, Make make) const;

    const std::shared_ptr<TrafficQueries> traffic_;
    const Steady::time_point taken_;
    mutable std::mutex slotsMutex_;  // guards the maps; a slot is filled under its own once_flag
    mutable std::map<std::string, std::shared_ptr<Slot<EncodedAnswer>>> aircraft_;
    mutable std::map<std::string, std::shared_ptr<Slot<Rows>>> tables_;
};

// The snapshot readers share now. The live stream's tick publishes a prepared one every cadence
// while readers come (publish()); a reader that finds none younger than the interval, because no
// tick ran lately, takes one itself.
class PublishedTraffic {
  public:
    // Two of the stream's 500 ms ticks: the tick's snapshot is answered until the next one is
    // out, even when that tick runs late, and a store of 10,000 objects is copied twice a second.
    static constexpr auto kDefaultMaxAge = std::chrono::milliseconds(1000);
    // Readers gone for this long: the tick stops publishing until one comes again.
    static constexpr auto kReadersGone = std::chrono::seconds(10);

    explicit PublishedTraffic(std::chrono::steady_clock::duration maxAge = kDefaultMaxAge)
        : maxAge_(maxAge) {}

    // The snapshot of `traffic` that readers share now; a new one when the last is older than the
    // interval or of another service.
    std::shared_ptr<const TrafficSnapshot> current(const std::shared_ptr<TrafficQueries>& traffic);
    // Takes and prepares a new snapshot of `traffic` and has readers share it from now on, when a
    // reader came within kReadersGone; false when none did, or when the interval is zero.
    bool publish(const std::shared_ptr<TrafficQueries>& traffic);

  private:
    const std::chrono::steady_clock::duration maxAge_;
    std::mutex publishMutex_;  // one new snapshot at a time; readers of the current one never wait
    std::atomic<std::shared_ptr<const TrafficSnapshot>> current_;
    std::atomic<std::chrono::steady_clock::rep> lastRead_{0};  // steady ticks; 0: never
};

}  // namespace tarvelo
