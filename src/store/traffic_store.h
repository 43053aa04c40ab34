#pragma once
// The traffic store's table and everything done to it: merging decoded records into live objects
// with per-station views and tracks, drone identity matching, expiry and the queries. No threads
// live here; TrafficService feeds it from its sources and runs its expiry pass, and tests drive
// it directly with a clock of their own.
//
// One mutex guards all of it. Each public operation takes it once: for one line's records, one
// expiry pass or one query. Decoding a line happens before the lock is taken.

#include <atomic>
#include <cstddef>
#include <cstdint>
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
#include "parse/plane_statistics.h"
#include "parse/record.h"
#include "parse/traffic_system.h"
#include "store/object_observer.h"
#include "store/track.h"
#include "store/traffic_service.h"
#include "support/clock.h"

namespace tarvelo {

inline constexpr double EXPIRY = 45.0;
inline constexpr double TRACK_KEEP_AFTER_LOST = 300.0;
inline constexpr std::size_t TRACK_MAX_POINTS = 6000;
inline constexpr std::size_t STATION_TRACK_MAX_POINTS = 1000;

using LineDecoder = std::function<DecodeResult(std::string_view line, std::int64_t now)>;
using PopupPrinter = std::function<std::string(const Record& r, const PlaneStatistics* stats)>;

// What the store calls out to: the line dispatch, the popup builder of the record's system, and who
// hears of moved and vanished objects (none when empty).
struct StoreHooks {
    LineDecoder decode;
    PopupPrinter popup;
    std::shared_ptr<ObjectObserver> observer = nullptr;
};

class TrafficStore {
  public:
    TrafficStore(const Clock& clock, StoreHooks hooks, StoreLimits limits = {});
    TrafficStore(const TrafficStore&) = delete;
    TrafficStore& operator=(const TrafficStore&) = delete;
    ~TrafficStore();

    // Decodes one line and merges its records in order under one hold of the lock. Throws what the
    // decoder or a merge throws; records merged before a failure stay merged.
    void parseLineAndUpdateStore(std::string_view line);
    // Merges one record (takes the lock).
    void updateStore(Record record);
    // One expiry pass (takes the lock).
    void expire();

    std::vector<AircraftEntry> getAircraft(std::string_view sourceFilter = "",
                                            const std::vector<std::string>& popupIds = {});
    std::vector<std::string> search(std::string_view text, std::string_view sourceFilter = "");
    TrackAnswer getTrack(std::string_view key, std::string_view sourceFilter = "", double since = 0.0);
    // The traffic table: the objects getAircraft lists, with their figures (object_row.h).
    std::vector<ObjectRow> getObjects(std::string_view sourceFilter = "");

    // Read-only looks for tests and the benchmarks (each takes the lock).
    std::vector<std::string> keys() const;
    std::optional<Record> objectRecord(std::string_view key) const;
    std::optional<Record> stationView(std::string_view key, std::string_view station) const;
    std::optional<double> heardAt(std::string_view key, std::string_view station) const;
    std::vector<std::string> stationsOf(std::string_view key) const;  // views, in first-heard order
    bool hasStationMap(std::string_view key) const;
    std::shared_ptr<PlaneStatistics> statisticsOf(std::string_view key) const;
    std::shared_ptr<PlaneStatistics> viewStatisticsOf(std::string_view key, std::string_view station) const;
    bool hasTrack(std::string_view key) const;
    std::vector<Track::Point> trackPoints(std::string_view key) const;
    bool hasStationTrack(std::string_view key, std::string_view station) const;
    std::vector<Track::Point> stationTrackPoints(std::string_view key, std::string_view station) const;
    std::size_t objectCount() const;
    const StoreLimits& limits() const { return limits_; }
    // New objects refused because the store was at a bound, since it was made (no lock needed).
    std::uint64_t refusedObjects() const { return refused_.load(std::memory_order_relaxed); }
    struct TrackMemory {
        std::size_t tracks = 0;         // object and station tracks
        std::size_t storedPoints = 0;   // points held, including those waiting for the next cut
        std::size_t reservedBytes = 0;  // what the point arrays hold reserved
    };
    TrackMemory trackMemory() const;
    std::optional<std::string> cachedPopup(std::string_view key) const;

    // Records the decoders made, per system, since the store began (no lock: the parse threads
    // only add to relaxed counters).
    PerSystem<std::uint64_t> decodedCounts() const;
    // Objects held now, per system (takes the lock).
    PerSystem<std::size_t> objectCounts() const;

  private:
    struct StationView;
    struct StationTracks;
    struct TrackSlot;
    struct StoredObject;
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <typename V>
    using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

    void updateLocked(Record&& record);
    void settleObserver();
    void expireLocked(double now);
    std::optional<std::string> getUniqueIdLocked(Record& record);
    std::optional<std::string> findDrone(const TextList& ids, const std::string* mac) const;
    static std::optional<std::string> newDroneKey(const TextList& ids, const std::string* mac);
    void rememberDrone(StoredObject& drone, const TextList& ids, const std::string* mac);
    void releaseFromOtherDrones(const StoredObject& drone, Key listName, const std::string& value);

    // Who lists a drone ID or MAC: kept in step with every change of the lists, so a frame finds
    // its drone without walking the store.
    using DroneListIndex = StringMap<std::vector<StoredObject*>>;
    DroneListIndex& droneListIndex(Key listName);
    StoredObject* firstDroneListing(const DroneListIndex& index, const std::string& value) const;
    void indexDroneLists(StoredObject& obj);
    void unindexDroneLists(StoredObject& obj);

    StoredObject* findObject(std::string_view key) const;
    bool roomForNewObject(const std::string& key) const;
    StoredObject& createObject(const std::string& key);
    void deleteObject(std::string_view key);
    void compactOrder();
    std::uint32_t stationId(std::string_view name);
    const std::string* popupOf(StoredObject& obj, StationView* view);

    template <typename Fn>
    void forEachView(const std::string& filter, Fn&& fn);

    const Clock& clock_;
    StoreHooks hooks_;
    const StoreLimits limits_;
    std::atomic<std::uint64_t> refused_{0};
    mutable std::mutex lock_;
    PerSystem<std::atomic<std::uint64_t>> decoded_{};

    // Objects in first-stored order; a deleted object leaves a hole until the next compaction.
    std::vector<std::unique_ptr<StoredObject>> order_;
    StringMap<std::size_t> index_;
    std::size_t holes_ = 0;
    std::uint64_t nextSeq_ = 0;  // first-stored order, which compaction does not change
    // Every object, drone or not, under each value of its `drone_ids` and `drone_macs` lists;
    // whether a holder is a drone is asked at look-up time, as it can change with any merge.
    DroneListIndex droneIds_;
    DroneListIndex droneMacs_;
    // No expiry condition can hold before this time: the earliest moment an object, view or track
    // may run out, kept by the merges and recomputed by every full pass. Lets the queries, which
    // all run an expiry pass first, skip it almost always.
    double nextDeadline_ = -std::numeric_limits<double>::infinity();
    void dueBy(double t) {
        if (t < nextDeadline_) nextDeadline_ = t;
    }
    // Tracks outlive their objects; node-based maps so the objects can keep pointers into them.
    StringMap<TrackSlot> tracks_;
    StringMap<StationTracks> stationTracks_;
    // Station names, interned: views and station tracks refer to them by number.
    std::vector<std::string> stationNames_;
    std::vector<std::string> stationLower_;
    StringMap<std::uint32_t> stationIds_;
};

}  // namespace tarvelo
