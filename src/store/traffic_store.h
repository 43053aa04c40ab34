#pragma once
// The traffic store's table and everything done to it: merging decoded records into live objects
// with per-station views and tracks, drone identity matching, expiry and the queries. No threads
// live here; TrafficService feeds it from its sources and runs its expiry pass, and tests drive
// it directly with a clock of their own.
//
// Lines are decoded before any lock is taken. The objects are split over shards by their key, each
// shard with its own lock and index; a batch of decoded lines is merged shard by shard, one hold of
// each shard's lock, while the table lock is held shared (table_lock.h), so writers on different
// sources merge side by side. What reaches across objects takes the table lock exclusively: a new
// object (the store's order, its bounds and budget), drone and operator records (the drone identity
// index), a new station, the expiry pass, the budget pass and every query. The tracks have a lock
// of their own, taken once per shard of a batch; the observer hears of moves under it, so that it
// is told of one move at a time as before.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parse/decoders.h"
#include "parse/object_statistics.h"
#include "parse/record.h"
#include "parse/traffic_system.h"
#include "store/drone_identity_index.h"
#include "store/object_observer.h"
#include "store/object_tracks.h"
#include "store/record_merge.h"
#include "store/state_file.h"
#include "store/station_coverages.h"
#include "store/store_limits.h"
#include "store/stored_object.h"
#include "store/string_map.h"
#include "store/table_lock.h"
#include "store/table_page.h"
#include "support/clock.h"

namespace tarvelo {

inline constexpr double kExpiry = 45.0;

using LineDecoder = std::function<DecodeResult(std::string_view line, std::int64_t now)>;
using PopupPrinter = std::function<std::string(const Record& r, const ObjectStatistics* stats)>;

// What the store calls out to: the line dispatch, the popup builder of the record's system, and who
// hears of moved and vanished objects (none when empty).
struct StoreHooks {
    LineDecoder decode;
    PopupPrinter popup;
    std::shared_ptr<ObjectObserver> observer = nullptr;
};

// The hooks of the real program: the line dispatch and the popup builders, chosen by system.
const StoreHooks& defaultStoreHooks();

// The records of a batch of lines, decoded ahead of their merge and outside the store's lock, in
// line order; each with the number of the line in the batch it came from.
struct DecodedLines {
    std::vector<Record> records;
    std::vector<std::uint32_t> lineOf;
    std::uint32_t lines = 0;  // lines decoded into the batch, those that made no record included
    // The records made, per system: the store's counts take them once a batch, as the threads of
    // many sources adding to one counter for every record would make it a point of contention.
    PerSystem<std::uint32_t> made{};

    bool empty() const { return records.empty(); }
    // Keeps the arrays' room for the next batch.
    void clear() {
        records.clear();
        lineOf.clear();
        lines = 0;
        made = {};
    }
};

// Hears of a record whose merge threw: the line it came from and what was thrown.
using MergeFailure = std::function<void(std::uint32_t line, std::exception_ptr error)>;

class TrafficStore {
  public:
    TrafficStore(const Clock& clock, StoreHooks hooks, StoreLimits limits = {});
    TrafficStore(const TrafficStore&) = delete;
    TrafficStore& operator=(const TrafficStore&) = delete;
    ~TrafficStore();

    // Decodes one line and merges its records as a batch of one line. Throws what the decoder
    // throws, or after the merge what the first failed merge of a record threw (the line's other
    // records stay merged).
    void parseLineAndUpdateStore(std::string_view line);
    // Decodes one line into the batch as its next line, taking no lock: decoding runs beside the
    // merges of other threads. Throws what the decoder throws; the batch then holds no record of
    // the line.
    void decodeLine(std::string_view line, DecodedLines& batch);
    // Merges the batch: the records of objects held already shard by shard beside other writers,
    // the rest with the whole table locked (see above); each object's records in their order. A
    // record whose merge throws is left out; `failed` hears once of each line that had one, after
    // the locks are released. Counts the batch's records among those decoded. Empties the batch.
    void mergeDecoded(DecodedLines& batch, const MergeFailure& failed = {});
    // Merges one record (takes the lock).
    void updateStore(Record record);
    // One expiry pass (takes the lock).
    void expire();

    std::vector<AircraftEntry> aircraft(std::string_view sourceFilter = "",
                                        const std::vector<std::string>& popupIds = {});
    std::vector<std::string> search(std::string_view text, std::string_view sourceFilter = "");
    TrackAnswer track(std::string_view key, std::string_view sourceFilter = "", double since = 0.0);
    // The traffic table: the objects aircraft lists, with their figures (object_row.h).
    std::vector<ObjectRow> objects(std::string_view sourceFilter = "");
    // The rows of the table the page shows: sorted, filtered and cut in here (table_page.h).
    TablePage objectPage(const TableQuery& query);

    const StoreLimits& limits() const { return limits_; }
    // New objects refused because the store was at a bound, since it was made (no lock needed).
    std::uint64_t refusedObjects() const { return refused_.load(std::memory_order_relaxed); }
    // Those of them refused because the memory budget was spent.
    std::uint64_t refusedForMemory() const { return refusedForMemory_.load(std::memory_order_relaxed); }

    // What the store holds against its memory budget (takes the lock).
    struct Memory {
        std::size_t heldBytes = 0;
        std::size_t budgetBytes = 0;
        std::uint64_t trimmedPoints = 0;  // track points given up to the budget
        std::size_t trackLimit = 0;       // the points an object's track may keep now
    };
    Memory memory() const;

    // What a restart brings back (traffic_store_state.cpp): the objects not expired, with their
    // records, tracks and station views, and each station's coverage, copied under the locks so
    // that the file is written with none held.
    SavedState exportState() const;
    // Takes a saved state in before any source runs: each object with the time it was last heard,
    // so that it expires as it would have; those expired by now, or held already, are left out.
    void importState(const SavedState& state);
    // Each station's coverage (its own lock).
    const StationCoverages& coverage() const { return coverage_; }

    // Records the decoders made, per system, since the store began (no lock: the parse threads
    // only add to relaxed counters).
    PerSystem<std::uint64_t> decodedCounts() const;
    // Objects held now, per system (takes the lock).
    PerSystem<std::size_t> objectCounts() const;

  private:
    // Read-only looks for tests and the benchmarks (store_inspection.h).
    friend class StoreInspection;

    // The objects of one shard: those whose key hashes to it.
    static constexpr std::size_t kShards = 32;
    struct alignas(64) Shard {
        BriefLock lock;  // taken with the table lock shared; not needed with it exclusive
        // Keyed by views of the objects' own keys (an object keeps its place in memory behind its
        // pointer), so a key's text is held once; an entry goes before its object. Its entries
        // come and go only with the table lock exclusive.
        std::unordered_map<std::string_view, std::size_t, StringHash, std::equal_to<>> index;
        // The bytes counted for its objects (each object's heldBytes): atomic so that a merge in
        // another shard can add up the store's bytes.
        std::atomic<std::size_t> objectBytes{0};
        // The earliest moment one of its objects, views or tracks may run out, since the last
        // full expiry pass (the store's own deadline holds for the rest).
        double nextDeadline = std::numeric_limits<double>::infinity();
        std::uint64_t revisions = 0;
        void dueBy(double t) {
            if (t < nextDeadline) nextDeadline = t;
        }
    };
    // A point for a track, and the move the observer hears of, found by a merge in a shard and
    // added with the tracks' lock held once for the shard's records of the batch.
    struct TrackWork {
        StoredObject* obj = nullptr;
        double time = 0.0;
        double lat = 0.0;
        double lon = 0.0;
        std::optional<double> altitude;        // of the object's point, in the record's unit
        std::optional<double> moveAltitude;    // metres, for the observer
        std::optional<std::uint32_t> station;  // a point for the station's track too
        std::optional<double> stationAltitude;
    };
    Shard& shardOf(std::string_view key) { return shards_[StringHash{}(key) % kShards]; }
    const Shard& shardOf(std::string_view key) const { return shards_[StringHash{}(key) % kShards]; }
    // Merges the record into an object the shard holds, with the shard's lock and the table lock
    // shared held. False, the object untouched, when the merge needs the table lock exclusive (no
    // such object yet, a station not known yet, drone lists); the record may have lost entries that
    // the merge drops anyway.
    bool mergeInShard(Shard& shard, const std::string& key, Record& rec, std::vector<TrackWork>& work);
    static TrackWork trackWorkOf(const StoredObject& obj, double now, double lat, double lon);
    // Adds the points to the tracks and tells the observer of the move: with the shard's lock and
    // the tracks' lock held, or the table lock exclusive.
    void addTrackWork(Shard& shard, const TrackWork& work);
    // The station's view takes the record, after the object did.
    const StationView& mergeViewOf(Shard& shard, StoredObject& obj, std::uint32_t station, Record&& rec,
                                   bool guessed, double now);
    // Whether the store's bytes ask for a budget pass (keepWithinBudgetLocked has something to do),
    // read with the table lock shared.
    bool budgetPassDue(std::size_t trackBytes) const;
    std::size_t objectBytesInAll() const;
    std::size_t objectCountLocked() const;

    // What a merge reads of a record before its values move, after the entries no merge keeps
    // (a null frame prefix, a position the map cannot place) left it.
    struct Cleaned {
        Picked picked;
        std::optional<double> lat, lon;  // both or neither
        bool guessed = false;            // the record's icon was guessed
    };
    static Cleaned cleanForMerge(Record& rec);
    static std::string stationNameOf(const Value& srcStation);

    void updateLocked(Record&& record);
    void countDecoded(const DecodedLines& batch);
    // Counts the object's bytes again after it changed.
    void account(StoredObject& obj);
    void account(StoredObject& obj, Shard& shard);
    std::size_t heldBytesLocked() const { return heldBytesBeside(tracks_.heldBytes()); }
    // The same with the tracks' bytes given: what the store holds beside them needs no lock but
    // the table lock shared.
    std::size_t heldBytesBeside(std::size_t trackBytes) const;
    // After merges: when the store holds more than its budget, the tracks give up their oldest
    // points until it holds a good deal less, so that the next pass over the tracks is far off.
    void keepWithinBudgetLocked();
    // After an expiry pass: tracks that were cut may grow again once memory is plentiful.
    void relaxBudgetLocked();
    // The bytes the tracks may hold when the store is to hold `share` of its budget.
    std::size_t trackBytesFor(double share) const;
    void settleObserver();
    void expireLocked(double now);
    std::optional<std::string> uniqueIdLocked(Record& record);
    // The steps of a merge after the key: the object's record, its track, then the station's view
    // and the station's track. `obj` is null for a new object.
    StoredObject& mergeObjectRecord(Shard& shard, StoredObject* obj, const std::string& key, Record& record,
                                    const Picked& picked, bool keepForView, double now);

    StoredObject* findObject(std::string_view key) const;
    enum class Room { Free, AtBound, AtBudget };
    Room roomForNewObject(const std::string& key) const;
    StoredObject& createObject(const std::string& key);
    void deleteObject(std::string_view key);
    void compactOrder();
    std::uint32_t stationId(std::string_view name);
    PopupCache& popupOf(StoredObject& obj, StationView* view);
    void countFrame(StoredObject& obj, const Record& rec);

    // What a listing shows of one object under a source filter: the view it is seen through
    // (none for its own record), what it picks from it and the source it names.
    struct Listed {
        StationView* view = nullptr;
        Picked picked;
        std::optional<std::string_view> source;
    };
    // Whether a station's name holds the filter, worked out once per station and query.
    class StationMatch {
      public:
        StationMatch(const std::vector<std::string>& stationLower, const std::string& filter)
            : stationLower_(stationLower), filter_(filter) {}
        bool operator()(std::uint32_t id) {
            if (matches_.size() <= id) matches_.resize(stationLower_.size(), -1);
            if (matches_[id] < 0) matches_[id] = stationLower_[id].find(filter_) != std::string::npos ? 1 : 0;
            return matches_[id] == 1;
        }

      private:
        const std::vector<std::string>& stationLower_;
        const std::string& filter_;
        std::vector<signed char> matches_;
    };
    // The view's own values that `picked` reads are decoded into `scratch`, which must outlive it.
    std::optional<Listed> listedView(StoredObject& obj, const std::string& filter, StationMatch& match,
                                     std::vector<Value>& scratch);
    template <typename Fn>
    void forEachView(const std::string& filter, Fn&& fn);
    // The table's rows under `filter`, each made again only when its object changed.
    const TableRows& tableRowsLocked(const std::string& filter);
    // What `refreshTableRow` reuses from one row to the next.
    struct RowScratch {
        std::vector<Value> viewValues;
        std::vector<std::string_view> sources;
        std::vector<std::uint32_t> changed;  // rows to make again
    };
    void refreshTableRow(TableRows& rows, std::size_t i, StoredObject& obj, const std::string& filter,
                         StationMatch& match, RowScratch& scratch);

    const Clock& clock_;
    StoreHooks hooks_;
    const StoreLimits limits_;
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> refusedForMemory_{0};
    mutable TableLock lock_;
    mutable BriefLock tracksLock_;  // with the table lock shared; not needed with it exclusive
    PerSystem<std::atomic<std::uint64_t>> decoded_{};

    // Objects in first-stored order; a deleted object leaves a hole until the next compaction.
    std::vector<std::unique_ptr<StoredObject>> order_;
    // The index of the objects to their places in order_, split by key.
    std::array<Shard, kShards> shards_;
    std::size_t holes_ = 0;
    std::uint64_t nextSeq_ = 0;  // first-stored order, which compaction does not change
    DroneIdentityIndex drones_;
    // No expiry condition can hold before this time: the earliest moment an object, view or track
    // may run out, kept by the merges (with the shards' own) and recomputed by every full pass. Lets the
    // queries, which all run an expiry pass first, skip it almost always.
    double nextDeadline_ = -std::numeric_limits<double>::infinity();
    void dueBy(double t) {
        if (t < nextDeadline_) nextDeadline_ = t;
    }
    ObjectTracks tracks_;
    StationCoverages coverage_;
    // The bytes counted for the kept table rows.
    std::size_t tableBytes_ = 0;
    // The tracks gave up what they could and the store still holds more than its budget (new
    // objects are refused meanwhile); what the tracks held then.
    bool budgetSpent_ = false;
    std::size_t spentTrackBytes_ = 0;
    // Station names, interned: views and station tracks refer to them by number.
    std::vector<std::string> stationNames_;
    std::vector<std::string> stationLower_;
    StringMap<std::uint32_t> stationIds_;
    // Revisions unique across the store: each shard counts its own, and the shard's number is in
    // the low digits.
    void changed(StoredObject& obj, Shard& shard) {
        obj.revision = ++shard.revisions * kShards + static_cast<std::uint64_t>(&shard - shards_.data());
    }
    void changed(StoredObject& obj) { changed(obj, shardOf(obj.key)); }
    // The table's rows per source filter, one per slot of order_, for the few filters last asked.
    struct KeptTableRows {
        std::string filter;
        std::uint64_t lastUse = 0;
        TableRows rows;
        std::size_t bytes = 0;  // counted in tableBytes_
    };
    std::vector<KeptTableRows> tableRows_;
    std::uint64_t tableUses_ = 0;
};

}  // namespace tarvelo
