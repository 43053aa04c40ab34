#pragma once
// The first step of a merge: a decoded record's values laid over the record an object (or one
// station's view of it) already holds, and the few keys the later steps need, read in one pass.

#include <optional>
#include <string>
#include <string_view>

#include "parse/record.h"

namespace tarvelo {

// The keys the later merge steps and the listings need, found in one pass over a record.
struct Picked {
    const Value* lat = nullptr;
    const Value* lon = nullptr;
    const Value* track = nullptr;
    const Value* icon = nullptr;
    const Value* srcStation = nullptr;
    const Value* selfId = nullptr;
    const Value* updated = nullptr;
    const Value* droneIdentity = nullptr;
    const Value* iconGuessed = nullptr;
    const Value* framePrefix = nullptr;  // only when not null
    bool nullFramePrefix = false;
    bool droneLists = false;  // the record brings drone lists of its own, which replace the object's
};

Picked pick(const Record& r);
// Takes one entry into what pick finds.
void pickEntry(Picked& p, Key key, const Value& value);

// Whether a merge takes this entry: not a null, not a key that is never stored, and not `icon`
// when skipIcon is set.
bool mergedKey(Key key, const Value& value, bool skipIcon);

// Overwrites dst's keys with src's non-null values, keeping dst's key order; new keys go to the
// end. Keys that are never stored are skipped, and so is `icon` when skipIcon is set.
void mergeRecord(Record& dst, Record&& src, bool skipIcon);
void mergeRecord(Record& dst, const Record& src, bool skipIcon);

// The record as an object starts from it: without nulls and without the keys never stored.
Record cleanRecord(Record&& src);
Record cleanRecord(const Record& src);

bool truthy(const Value& v);
std::optional<double> asNumber(const Value& v);
// A key or MAC as the store compares it: text as it is, other scalars in their display form.
std::optional<std::string> keyText(const Value* v);

inline const std::string* textOf(const Value* v) {
    return v ? std::get_if<std::string>(v) : nullptr;
}

// The source a listing names for an object's own record: the station it came through, else the
// object's own id text (a station's self report), else none.
inline const std::string* ownSource(const Value* srcStation, const Value* selfId) {
    if (const std::string* s = textOf(srcStation); s && !s->empty()) return s;
    return textOf(selfId);
}

}  // namespace tarvelo
