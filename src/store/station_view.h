#pragma once
// What one station last reported of an object: the step of a merge that keeps, per station, the
// record as that station's reports made it, for the listings filtered by station.
//
// A view does not copy what the object's own record holds: twenty stations hearing one aircraft
// report mostly the same values. It lists which of the object's keys the station reported (in the
// object's key order) and keeps a value of its own only where the station's differs from the
// object's, packed (packed_values.h). Before the object's record changes, the views that share the
// old value take a copy of it. A view whose keys came in another order than the object's keeps its
// whole record, packed as well.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parse/record.h"
#include "parse/traffic_system.h"
#include "store/packed_values.h"
#include "store/record_merge.h"

namespace tarvelo {

struct StoredObject;

// Fields ordered so the view takes 40 bytes: an object heard by twenty stations holds twenty.
struct StationView {
    double heard = 0.0;
    std::uint64_t keys = 0;     // bit i: the view holds the key at position i of the object's record
    std::uint64_t ownKeys = 0;  // bit i: ...with a value of its own, in `own` (not when whole)
    PackedValues own;           // the values that differ from the object's (all of them when whole)
    std::uint32_t station = 0;
    // The system of the icon the view shows: the station's own icon, or the object's.
    TrafficSystem system = TrafficSystem::Adsb;
    bool whole = false;  // `own` is the view's whole record
    // Its `src_station` is the station's own name, which the view does not store.
    bool namedByStation = false;
};

static_assert(sizeof(StationView) == 40);

// Lays the station's record over its view of the object (made on first hearing), after the
// object's own record took it. A view without an icon shows the object's. `stationName` is the
// name the station's number stands for.
StationView& mergeStationView(StoredObject& obj, std::uint32_t station, const std::string& stationName,
                              Record&& rec, bool skipIcon, double now);

// Call before the object's record takes `incoming`: views that share a value it changes keep
// their own copy of the old one.
void keepViewValuesBeforeMerge(StoredObject& obj, const Record& incoming, bool skipIcon);
// Call before the object's value of `key` changes in any other way.
void keepViewValuesBeforeChange(StoredObject& obj, Key key);

// The view as a record, in the station's key order.
Record viewRecord(const StoredObject& obj, const StationView& view, const std::string& stationName);
// The altitude a point of the station's track carries.
std::optional<double> viewAltitude(const StoredObject& obj, const StationView& view);
// The keys a listing needs, read from the view without building its record. The view's own values
// that it reads are decoded into `scratch`, which must outlive the answer.
Picked pickView(const StoredObject& obj, const StationView& view, const std::string& stationName,
                std::vector<Value>& scratch);

}  // namespace tarvelo
