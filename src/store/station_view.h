#pragma once
// What one station last reported of an object: the step of a merge that keeps, per station, the
// record as that station's reports made it, for the listings filtered by station.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "parse/record.h"
#include "store/record_merge.h"

namespace tarvelo {

struct StoredObject;

struct PopupCache {
    std::string popup;
    std::optional<std::string> plain;  // the popup as searchable text, made on the first search
};

struct StationView {
    std::uint32_t station = 0;
    double heard = 0.0;
    Record rec;
    std::unique_ptr<PopupCache> cache;
};

// Lays the station's record over its view of the object (made on first hearing), after the
// object's own record took it. A view without an icon shows the object's.
StationView& mergeStationView(StoredObject& obj, std::uint32_t station, Record&& rec, bool skipIcon, double now);

// The view as a record, in the station's key order.
Record viewRecord(const StoredObject& obj, const StationView& view);
// The altitude a point of the station's track carries.
std::optional<double> viewAltitude(const StoredObject& obj, const StationView& view);
// The keys a listing needs, read from the view without building its record.
Picked pickView(const StoredObject& obj, const StationView& view);

}  // namespace tarvelo
