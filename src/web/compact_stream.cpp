/*
 * Turns successive snapshots of one view into binary frames: a keyframe with the full state and a
 * change frame with the differences. Each listed object holds a numbered slot. encode gathers the
 * new values by slot in next_, writes removals and differences against slots_, copies the new
 * values in and only then builds the keyframe, so both frames lead to the same state. encodeMutex_
 * is held for a whole snapshot, latestMutex_ only while the published pointer is copied.
 */
#include "web/compact_stream.h"

#include <atomic>
#include <bit>
#include <cmath>

namespace tarvelo {

namespace {

std::atomic<std::uint64_t> nextStream{1};

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// Zero still takes one byte.
void putVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Zigzag keeps small negatives short: 0, -1, 1, -2 become 0, 1, 2, 3. The left shift is done
// unsigned so that it cannot overflow a signed value.
void putSigned(std::string& out, std::int64_t v) {
    putVarint(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

void putString(std::string& out, const std::string& s) {
    putVarint(out, s.size());
    out += s;
}

std::optional<double> numberOf(const Value& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

// Positions given with up to seven decimals, and tracks with two, come back exactly from their
// steps (the page divides again and gets the same double); most traffic has no more digits.
constexpr double kPerDegree = 1e7;
constexpr double kTrackPerDegree = 100;

// Exactness is tested with the same division the page does. 52.5 degrees is 525000000 steps and
// exact; a third of a degree rounds to 3333333 steps, which give 0.3333333 back, so it is marked
// inexact.
CompactEncoder::Figure figureOf(double v, double perUnit) {
    const double scaled = v * perUnit;
    // Beyond 2^52 steps a double has no fraction left to round, and the steps could overflow.
    if (!(std::abs(scaled) < 4503599627370496.0)) return {v, 0, false};
    const std::int64_t steps = std::llround(scaled);
    return {v, steps, static_cast<double>(steps) / perUnit == v};
}

// The lowest bit tells the reader whether eight raw bytes follow. From 100 to 103 steps an exact
// figure writes 6, an inexact one 7 and then its bytes. Inexact figures keep their rounded steps
// too, as the base of the next difference.
void putFigure(std::string& out, const CompactEncoder::Figure& f, std::int64_t lastSteps) {
    putSigned(out, (f.steps - lastSteps) * 2 + (f.exact ? 0 : 1));
    if (f.exact) return;
    const auto bits = std::bit_cast<std::uint64_t>(f.value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
}

}  // namespace

CompactEncoder::CompactEncoder() : stream_(nextStream.fetch_add(1)) {}

// Does not wait for a snapshot being encoded. The frames handed out are const and shared, so they
// outlive their replacement by a newer snapshot.
std::shared_ptr<const CompactFrames> CompactEncoder::latest() const {
    std::lock_guard lk(latestMutex_);
    return latest_;
}

// Numbers run in order of first use, and strings are never dropped, so an index stays valid for
// the life of the stream.
std::uint32_t CompactEncoder::stringIndex(const std::string& s) {
    auto [it, added] = stringOf_.try_emplace(s, static_cast<std::uint32_t>(strings_.size()));
    if (added) strings_.push_back(s);
    return it->second;
}

std::shared_ptr<const CompactFrames> CompactEncoder::encode(const std::vector<AircraftEntry>& entries,
                                                            std::size_t listed) {
    std::lock_guard lk(encodeMutex_);
    const bool first = sequence_ == 0;
    const std::uint64_t sequence = ++sequence_;
    next_.assign(slots_.size(), std::nullopt);
    // These point into `entries`, which must stay unchanged during the call. Slots do not store
    // popup texts, so the keyframe gets them from here.
    std::vector<const std::string*> popups(slots_.size(), nullptr);
    for (const auto& e : entries) {
        const auto lat = numberOf(e.lat), lon = numberOf(e.lon);
        // Objects the map cannot place are left out, as the page leaves them out of JSON.
        if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || std::abs(*lat) > 90 ||
            std::abs(*lon) > 180)
            continue;
        auto [it, added] = slotOf_.try_emplace(e.uniqueId, 0);
        if (added) {
            std::uint32_t slot;
            // Slots freed by this snapshot join free_ further down, so they are reused in the next
            // one at the earliest: no change frame both removes and refills a slot.
            if (!free_.empty()) {
                slot = free_.back();
                free_.pop_back();
            } else {
                slot = static_cast<std::uint32_t>(slots_.size());
                slots_.emplace_back();
                next_.emplace_back();
                popups.push_back(nullptr);
            }
            it->second = slot;
            slots_[slot] = Slot{e.uniqueId, {}, {}, {}, 0, 0, false};
        }
        const auto track = numberOf(e.track);
        const std::uint32_t slot = it->second;
        // An id listed twice counts once, with its last entry.
        next_[slot] = Next{figureOf(*lat, kPerDegree),
                           figureOf(*lon, kPerDegree),
                           figureOf(track && std::isfinite(*track) ? *track : 0.0, kTrackPerDegree),
                           stringIndex(e.icon),
                           e.source ? stringIndex(*e.source) + 1 : 0,
                           e.popup && !e.popup->empty() ? &*e.popup : nullptr};
    }

    std::string change;
    change.reserve(64 + entries.size() * 8);
    change.push_back(static_cast<char>(kCompactChange));
    putVarint(change, stream_);
    putVarint(change, sequence);
    putVarint(change, listed);
    // With 5 strings sent and 7 known, this writes 5, 2 and the strings 5 and 6.
    putVarint(change, stringsSent_);
    putVarint(change, strings_.size() - stringsSent_);
    for (std::size_t i = stringsSent_; i < strings_.size(); ++i) putString(change, strings_[i]);
    stringsSent_ = strings_.size();

    std::vector<std::uint32_t> removed;
    for (std::uint32_t slot = 0; slot < slots_.size(); ++slot)
        if (slots_[slot].present && !next_[slot]) removed.push_back(slot);
    putVarint(change, removed.size());
    // Starting at -1 makes the first gap the slot itself: slots 2, 3 and 7 are written as 2, 0, 3.
    // The slots must ascend, since a gap is unsigned.
    std::int64_t last = -1;
    for (std::uint32_t slot : removed) {
        putVarint(change, slot - last - 1);
        last = slot;
        // The id is read from the slot, so this has to come before the slot is reset.
        slotOf_.erase(slots_[slot].id);
        slots_[slot] = Slot{};
        free_.push_back(slot);
    }

    // Collected apart because their count goes out ahead of them.
    std::string records;
    std::size_t count = 0;
    last = -1;
    for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
        if (!next_[slot]) continue;
        Slot& s = slots_[slot];
        const Next& n = *next_[slot];
        // Values are compared, not steps, so a move smaller than one step is sent as well. An open
        // popup alone is enough for a record.
        std::uint8_t flags = 0;
        if (!s.present) flags = kCompactNew;
        if (s.present && (n.lat.value != s.lat.value || n.lon.value != s.lon.value))
            flags |= kCompactPosition;
        if (s.present && n.track.value != s.track.value) flags |= kCompactTrack;
        if (s.present && n.icon != s.icon) flags |= kCompactIcon;
        if (s.present && n.source != s.source) flags |= kCompactSource;
        if (n.popup) flags |= kCompactPopup;
        if (flags) {
            ++count;
            putVarint(records, slot - last - 1);
            last = slot;
            records.push_back(static_cast<char>(flags));
            if (flags & kCompactNew) {
                putString(records, s.id);
                putFigure(records, n.lat, 0);
                putFigure(records, n.lon, 0);
                putFigure(records, n.track, 0);
                putVarint(records, n.icon);
                putVarint(records, n.source);
            } else {
                if (flags & kCompactPosition) {
                    putFigure(records, n.lat, s.lat.steps);
                    putFigure(records, n.lon, s.lon.steps);
                }
                if (flags & kCompactTrack) putFigure(records, n.track, s.track.steps);
                if (flags & kCompactIcon) putVarint(records, n.icon);
                if (flags & kCompactSource) putVarint(records, n.source);
            }
            if (flags & kCompactPopup) putString(records, *n.popup);
        }
        // Only now, since the differences above were taken from the old values.
        s.lat = n.lat;
        s.lon = n.lon;
        s.track = n.track;
        s.icon = n.icon;
        s.source = n.source;
        s.present = true;
        popups[slot] = n.popup;
    }
    putVarint(change, count);
    change += records;

    auto frames = std::make_shared<CompactFrames>();
    frames->stream = stream_;
    frames->sequence = sequence;
    frames->keyframe = keyframe(sequence, listed, popups);
    if (!first) frames->change = std::move(change);
    std::shared_ptr<const CompactFrames> shared = std::move(frames);
    std::lock_guard lk2(latestMutex_);
    latest_ = shared;
    return shared;
}

// Runs under encode's lock, after slots_ was updated. It keeps the slot and string numbers of the
// stream, so a page starting here can apply the next change frame.
std::string CompactEncoder::keyframe(std::uint64_t sequence, std::size_t listed,
                                     const std::vector<const std::string*>& popups) const {
    std::string out;
    out.reserve(64 + slots_.size() * 24);
    out.push_back(static_cast<char>(kCompactKeyframe));
    putVarint(out, stream_);
    putVarint(out, sequence);
    putVarint(out, listed);
    putVarint(out, 0);
    // Strings no present object uses are included too: a later change frame may name them by index
    // alone.
    putVarint(out, strings_.size());
    for (const auto& s : strings_) putString(out, s);
    putVarint(out, 0);
    std::size_t count = 0;
    for (const auto& s : slots_) count += s.present;
    putVarint(out, count);
    std::int64_t last = -1;
    for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
        const Slot& s = slots_[slot];
        if (!s.present) continue;
        putVarint(out, slot - last - 1);
        last = slot;
        const std::string* popup = popups[slot];
        out.push_back(static_cast<char>(kCompactNew | (popup ? kCompactPopup : 0)));
        putString(out, s.id);
        putFigure(out, s.lat, 0);
        putFigure(out, s.lon, 0);
        putFigure(out, s.track, 0);
        putVarint(out, s.icon);
        putVarint(out, s.source);
        if (popup) putString(out, *popup);
    }
    return out;
}

}  // namespace tarvelo
