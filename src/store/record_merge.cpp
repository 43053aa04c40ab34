/*
 * Lays decoded records over stored ones and reads out the few keys that later steps need. A merge
 * filters each incoming entry, then overwrites the matching slot or adds a place at the end,
 * moving or copying by the overload called. A clean copy drops nulls and never-stored keys in the
 * same way. What pick returns points into the record it read, so use it while that record's
 * entries stay put.
 */
#include "store/record_merge.h"

#include <type_traits>
#include <utility>

namespace tarvelo {

namespace {

// Keys of a decoded record that never reach an object or a view.
bool notStored(Key k) {
    return k == "drone_identity"_k || k == "icon_guessed"_k;
}

// Same-kind assignment without the generic variant machinery: most merged values are numbers
// replacing numbers.
template <typename V>
void assignValue(Value& dst, V&& src) {
    // When both sides hold the same kind, a number or text is written straight into the existing
    // value. Truth values, lists and changes of kind take the general assignment at the end.
    if (dst.index() == src.index()) {
        if (auto* d = std::get_if<double>(&dst)) {
            *d = *std::get_if<double>(&src);
            return;
        }
        if (auto* i = std::get_if<std::int64_t>(&dst)) {
            *i = *std::get_if<std::int64_t>(&src);
            return;
        }
        if (auto* t = std::get_if<std::string>(&dst)) {
            *t = std::get<std::string>(std::forward<V>(src));
            return;
        }
    }
    dst = std::forward<V>(src);
}

// Records of one kind list their keys in the same order, so the next key is almost always at
// the cursor.
template <bool Move, typename Src>
void mergeInto(Record& dst, Src&& src, bool skipIcon) {
    auto db = dst.begin();
    std::size_t dn = dst.size();
    std::size_t cursor = 0;
    for (auto& entry : src) {
        const Key k = entry.first;
        if (!mergedKey(k, entry.second, skipIcon)) continue;
        Value* slot = nullptr;
        if (cursor < dn && db[static_cast<std::ptrdiff_t>(cursor)].first == k) {
            slot = &db[static_cast<std::ptrdiff_t>(cursor)].second;
            ++cursor;
        } else {
            // A miss searches from the start, so key order affects speed but not the outcome. With
            // dst keys a, b, c and incoming a, c, the first hit moves the cursor to 1; c is not
            // there, so the scan finds it at 2 and sets the cursor to 3.
            for (std::size_t j = 0; j < dn; ++j)
                if (db[static_cast<std::ptrdiff_t>(j)].first == k) {
                    slot = &db[static_cast<std::ptrdiff_t>(j)].second;
                    cursor = j + 1;
                    break;
                }
        }
        if (slot) {
            if constexpr (Move)
                assignValue(*slot, std::move(entry.second));
            else
                assignValue(*slot, std::as_const(entry.second));
        } else {
            // The record lives as long as its object: a key it had not held takes one place,
            // not a doubling of them (records gain their last new key early on).
            dst.reserve(dn + 1);
            if constexpr (Move)
                dst.set(k, std::move(entry.second));
            else
                dst.set(k, entry.second);
            // Adding an entry can move the storage, so the iterator and size are read again before
            // the next lookup. A key that comes twice in src then finds the slot just added, and
            // its later value wins.
            db = dst.begin();
            dn = dst.size();
            cursor = dn;
        }
    }
}

template <typename Src>
Record cleanCopy(Src&& src) {
    Record out;
    out.setSystem(src.system());
    // As many places as entries it keeps, no more: it may become an object's record.
    std::size_t kept = 0;
    for (const auto& entry : src) kept += isNull(entry.second) || notStored(entry.first) ? 0 : 1;
    out.reserve(kept);
    for (auto& entry : src) {
        if (isNull(entry.second) || notStored(entry.first)) continue;
        // For an rvalue argument Src deduces to plain Record, so values are moved out; for a const
        // Record& the type collapses to an lvalue reference and they are copied.
        if constexpr (std::is_rvalue_reference_v<Src&&>)
            out.set(entry.first, std::move(entry.second));
        else
            out.set(entry.first, entry.second);
    }
    return out;
}

}  // namespace

void mergeRecord(Record& dst, Record&& src, bool skipIcon) {
    mergeInto<true>(dst, std::move(src), skipIcon);
}

void mergeRecord(Record& dst, const Record& src, bool skipIcon) {
    mergeInto<false>(dst, src, skipIcon);
}

Record cleanRecord(Record&& src) {
    return cleanCopy(std::move(src));
}

Record cleanRecord(const Record& src) {
    return cleanCopy(src);
}

Picked pick(const Record& r) {
    Picked p;
    for (const auto& [k, v] : r) pickEntry(p, k, v);
    return p;
}

void pickEntry(Picked& p, Key k, const Value& v) {
    // A null does not clear a pointer set by an earlier entry; only for frame_prefix is the null
    // itself remembered.
    if (isNull(v)) {
        if (k == "frame_prefix"_k) p.nullFramePrefix = true;
        return;
    }
    switch (k.id()) {
        case ("drone_identity"_k).id():
            p.droneIdentity = &v;
            break;
        case ("icon_guessed"_k).id():
            p.iconGuessed = &v;
            break;
        case ("frame_prefix"_k).id():
            p.framePrefix = &v;
            break;
        case ("lat"_k).id():
            p.lat = &v;
            break;
        case ("lon"_k).id():
            p.lon = &v;
            break;
        case ("icon"_k).id():
            p.icon = &v;
            break;
        case ("track"_k).id():
            p.track = &v;
            break;
        case ("self_id"_k).id():
            p.selfId = &v;
            break;
        case ("updated"_k).id():
            p.updated = &v;
            break;
        case ("src_station"_k).id():
            p.srcStation = &v;
            break;
        case ("drone_ids"_k).id():
        case ("drone_macs"_k).id():
            p.droneLists = true;
            break;
        default:
            break;
    }
}

bool mergedKey(Key key, const Value& value, bool skipIcon) {
    return !isNull(value) && !notStored(key) && !(skipIcon && key == "icon"_k);
}

// NaN counts as true, since it differs from 0.0, and -0.0 as false. The text "0" is true because
// it is not empty; null falls through to false.
bool truthy(const Value& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (auto* d = std::get_if<double>(&v)) return *d != 0.0;
    if (auto* s = std::get_if<std::string>(&v)) return !s->empty();
    if (auto* l = std::get_if<TextList>(&v)) return !l->empty();
    return false;
}

std::optional<double> asNumber(const Value& v) {
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

// Empty text comes back as an empty string, not nullopt, so a caller can tell it from a missing
// key.
std::optional<std::string> keyText(const Value* v) {
    if (!v || isNull(*v) || std::holds_alternative<TextList>(*v)) return std::nullopt;
    if (auto* s = std::get_if<std::string>(v)) return *s;
    return displayText(*v);
}

}  // namespace tarvelo
