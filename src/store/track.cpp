/*
 * Keeps a track's points in one heap buffer: a head, then packed blocks, then a short run of raw
 * points. Appending turns a position into whole numbers, cuts the oldest points if the track is at
 * its limit, packs the raw run if it is full, makes room and stores the point raw. Reading walks
 * the same bytes from the oldest block to the last raw point. A call that may reallocate or slide
 * the buffer changes the offsets or the address, so a head reference taken before it has to be
 * fetched again. The altitude choice at the end stands apart and reads only the record.
 */
#include "store/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "store/track_blocks.h"

namespace tarvelo {

namespace {

// Whole units of `scale`, held within the 32 bits a point has (values beyond are no coordinates or
// altitudes a receiver sends).
std::int32_t fixedPoint(double value, double scale, std::int32_t lowest) {
    // A longitude of 180 at the scale 1e7 is 1,800,000,000, which still fits below INT32_MAX
    // (2,147,483,647).
    const double scaled = std::round(value * scale);
    if (!(scaled >= static_cast<double>(lowest))) return lowest;  // NaN too
    if (scaled > static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(scaled);
}

constexpr double kDegree = 1e7;
constexpr double kAltitude = 100.0;

}  // namespace

using trackblocks::kBlockPoints;
using trackblocks::kNoAltitude;
using trackblocks::kRawPointBytes;
using trackblocks::RawPoint;

// Copies only the live bytes, so the copy starts with front 0 and no spare room, and its next
// append has to reallocate. `skip` carries over because the oldest block is copied whole, dropped
// points included.
Track::Track(const Track& other) : lastMs_(other.lastMs_), cap_(other.cap_) {
    if (!other.data_) return;
    const Head& from = other.head();
    const std::size_t live = other.usedEnd() - from.front;
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(sizeof(Head) + live);
    ::new (data_.get()) Head{
        static_cast<std::uint32_t>(live), 0, from.sealedEnd - from.front, from.size, from.open, from.skip};
    if (live) std::memcpy(body(), other.body() + from.front, live);
}

Track& Track::operator=(const Track& other) {
    // The copy is built in full before it is moved in, so a failed allocation leaves this track as
    // it was.
    if (this != &other) *this = Track(other);
    return *this;
}

// The source is left with a null buffer and so counts as empty, but keeps its capacity.
Track::Track(Track&& other) noexcept
    : data_(std::move(other.data_)), lastMs_(other.lastMs_), cap_(other.cap_) {}

Track& Track::operator=(Track&& other) noexcept {
    data_ = std::move(other.data_);
    lastMs_ = other.lastMs_;
    cap_ = other.cap_;
    return *this;
}

// An offset, not a length: the live bytes are usedEnd() - front.
std::size_t Track::usedEnd() const {
    const Head& h = head();
    return h.sealedEnd + std::size_t{h.open} * kRawPointBytes;
}

namespace {

// glibc's malloc hands out blocks that hold 24, 40, 56, ... bytes: asked for in those sizes, a
// block wastes none of what it takes (elsewhere this only rounds up a little).
std::size_t wholeBlock(std::size_t bytes) {
    // 25 bytes become 24 + (1 + 15) / 16 * 16 = 40; 40 stays 40 and 41 becomes 56.
    return bytes <= 24 ? 24 : 24 + (bytes - 24 + 15) / 16 * 16;
}

}  // namespace

void Track::reallocate(std::size_t bytes) {
    // The head is part of the allocation, so the rounding is done on the sum. With its 20 bytes, a
    // request for 30 makes 50, rounded to 56, which leaves 36 for points.
    bytes = wholeBlock(sizeof(Head) + bytes) - sizeof(Head);
    if (!data_) {
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(sizeof(Head) + bytes);
        ::new (data_.get()) Head{static_cast<std::uint32_t>(bytes), 0, 0, 0, 0, 0};
        return;
    }
    const Head& h = head();
    const std::size_t live = usedEnd() - h.front;
    // Never less than the live bytes, whatever was asked for.
    bytes = std::max(bytes, wholeBlock(sizeof(Head) + live) - sizeof(Head));
    auto moved = std::make_unique_for_overwrite<std::uint8_t[]>(sizeof(Head) + bytes);
    ::new (moved.get())
        Head{static_cast<std::uint32_t>(bytes), 0, h.sealedEnd - h.front, h.size, h.open, h.skip};
    if (live) std::memcpy(moved.get() + sizeof(Head), body() + h.front, live);
    // Frees the old block, and `h` with it.
    data_ = std::move(moved);
}

void Track::makeRoom(std::size_t extra) {
    if (!data_) {
        // Room for the first point alone: twenty stations' tracks start with every object.
        reallocate(extra);
        return;
    }
    Head& h = head();
    const std::size_t end = usedEnd();
    if (end + extra <= h.reserved) return;
    const std::size_t live = end - h.front;
    // Dropped blocks leave room at the front: worth moving into when it is a fair share, so that
    // each byte is moved a bounded number of times.
    if (live + extra <= h.reserved && h.front >= live / 4) {
        std::memmove(body(), body() + h.front, live);
        // Has to come before front is cleared, as the shift is read from it.
        h.sealedEnd -= h.front;
        h.front = 0;
        return;
    }
    // Growing by at least a quarter keeps reallocations rare: 400 live bytes and 20 more ask for
    // 500.
    reallocate(std::max(live + extra, live + live / 4));
}

void Track::seal() {
    // The points are copied out first because the packed block is written over the place they
    // stand in.
    RawPoint raw[kBlockPoints];
    Head& h = head();
    for (std::size_t i = 0; i < kBlockPoints; ++i)
        raw[i] = trackblocks::loadRaw(body() + h.sealedEnd + i * kRawPointBytes);
    std::uint8_t packed[trackblocks::kMaxBlockBytes];
    const std::size_t bytes = trackblocks::encodeBlock(raw, packed);
    // With no open points the raw bytes count as free, so the block usually fits without growing.
    // `size` stays, since the points are still held.
    h.open = 0;
    makeRoom(bytes);
    Head& now = head();
    std::memcpy(body() + now.sealedEnd, packed, bytes);
    now.sealedEnd += static_cast<std::uint32_t>(bytes);
}

std::size_t Track::limitTo(std::size_t capacity) {
    cap_ = std::min(capacity, kMaxCapacity);
    if (!data_) return 0;
    std::size_t dropped = 0;
    // Under a capacity of 100, 125 points may stay, while 126 are cut by 26 to 100.
    if (head().size > largestSize(cap_)) {
        dropped = head().size - cap_;
        dropOldest(dropped);
    }
    // Give back what the track no longer fills; the room to grow comes back with the points.
    const Head& h = head();
    const std::size_t live = usedEnd() - h.front;
    // The slack allowed is what growth leaves plus two points, so a track that has just grown is
    // not shrunk again.
    if (h.reserved > live + live / 4 + 2 * kRawPointBytes) reallocate(live + kRawPointBytes);
    return dropped;
}

void Track::dropOldest(std::size_t n) {
    if (!data_) return;
    Head& h = head();
    n = std::min<std::size_t>(n, h.size);
    if (n == 0) return;
    const std::size_t sealedPoints = h.size - h.open;
    if (n >= sealedPoints) {
        // Every block, and the oldest of the unpacked points.
        const std::size_t fromOpen = n - sealedPoints;
        // Reads sealedEnd before it is reset below.
        std::memmove(body(), body() + h.sealedEnd + fromOpen * kRawPointBytes,
                     (h.open - fromOpen) * kRawPointBytes);
        h.front = 0;
        h.sealedEnd = 0;
        h.skip = 0;
        h.open = static_cast<std::uint16_t>(h.open - fromOpen);
    } else {
        // Counted from the start of the oldest block, so points dropped earlier are included. With
        // blocks of 32, a skip of 30 and n of 40 give 70: two blocks go and the new skip is 6. A
        // partly dropped block stays whole, as its later points are coded from its earlier ones.
        std::size_t gone = h.skip + n;
        while (gone >= kBlockPoints) {
            h.front += static_cast<std::uint32_t>(trackblocks::blockBytes(body() + h.front));
            gone -= kBlockPoints;
        }
        h.skip = static_cast<std::uint16_t>(gone);
    }
    h.size -= static_cast<std::uint32_t>(n);
}

std::size_t Track::add(double time, double lat, double lon, std::optional<double> alt) {
    const std::int32_t qLat = fixedPoint(lat, kDegree, INT32_MIN);
    const std::int32_t qLon = fixedPoint(lon, kDegree, INT32_MIN);
    std::int64_t ms = std::llround(time * 1000.0);
    std::size_t dropped = 0;
    const std::size_t n = storedPoints();
    if (n != 0) {
        const Head& h = head();
        // Relies on at least one open point while any are held.
        const RawPoint newest = trackblocks::loadRaw(body() + h.sealedEnd + (h.open - 1) * kRawPointBytes);
        // Compared after rounding, so a move too small to change the stored numbers adds nothing,
        // nor does a new altitude or time alone.
        if (newest.lat == qLat && newest.lon == qLon) return 0;
        // With the newest at 5000 ms, a point at 4990 is stamped 5001. Block packing divides by
        // the intervals, so they must not be zero.
        ms = std::max(ms, static_cast<std::int64_t>(lastMs_) + 1);
        // With a capacity of 100 and 125 held, 26 go and the append makes 100, so a cut comes once
        // in 26 appends.
        if (n + 1 > largestSize(cap_)) {
            // The cut that would follow this append, done first: keep the newest `cap_` - 1 points.
            const std::size_t keep = cap_ >= 1 ? cap_ - 1 : 0;
            if (n > keep) {
                dropped = n - keep;
                dropOldest(dropped);
            }
        }
    }
    // A full run is packed only when the next point arrives, which keeps the newest point raw for
    // the comparison above.
    if (data_ && head().open == kBlockPoints) seal();
    makeRoom(kRawPointBytes);
    Head& h = head();
    // The lowest altitude is held one above kNoAltitude, so a real one is never read back as
    // missing.
    trackblocks::storeRaw(
        body() + usedEnd(),
        RawPoint{ms, qLat, qLon, alt ? fixedPoint(*alt, kAltitude, kNoAltitude + 1) : kNoAltitude});
    ++h.open;
    ++h.size;
    lastMs_ = ms;
    return dropped;
}

std::vector<Track::Point> Track::points(double since) const {
    const std::size_t n = storedPoints();
    std::vector<Point> out;
    if (n == 0) return out;
    const Head& h = head();
    // Points before `start` are beyond the capacity; `index` counts the stored points passed.
    const std::size_t start = n > cap_ ? n - cap_ : 0;
    out.reserve(n - start);
    auto emit = [&](const RawPoint& p, std::size_t index) {
        if (index < start) return;
        const double t = static_cast<double>(p.ms) / 1000.0;
        if (since != 0.0 && !(t > since)) return;
        out.push_back({t, p.lat / kDegree, p.lon / kDegree,
                       p.alt == kNoAltitude ? std::nullopt : std::optional(p.alt / kAltitude)});
    };
    std::size_t index = 0;
    std::size_t skip = h.skip;
    RawPoint block[kBlockPoints];
    for (std::size_t at = h.front; at < h.sealedEnd;) {
        const std::uint8_t* b = body() + at;
        at += trackblocks::blockBytes(b);
        const std::size_t count = kBlockPoints - skip;
        // A block with nothing to give is passed by its length alone, but its points still count
        // in `index`.
        const bool before =
            index + count <= start ||
            (since != 0.0 && !(static_cast<double>(trackblocks::blockLastMs(b)) / 1000.0 > since));
        if (!before) {
            trackblocks::decodeBlock(b, block);
            for (std::size_t i = skip; i < kBlockPoints; ++i) emit(block[i], index + i - skip);
        }
        index += count;
        // Only the oldest block can have dropped points.
        skip = 0;
    }
    for (std::size_t i = 0; i < h.open; ++i)
        emit(trackblocks::loadRaw(body() + h.sealedEnd + i * kRawPointBytes), index + i);
    return out;
}

namespace {
std::optional<double> numberOf(const Value* v) {
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<double>(v)) return *d;
    if (auto* i = std::get_if<std::int64_t>(v)) return static_cast<double>(*i);
    return std::nullopt;
}
}  // namespace

std::pair<std::optional<double>, std::optional<std::string>> altitudeOf(const Record& r) {
    // One pass over the record: this runs for every merged position.
    bool adsb = false;
    const Value *altGeo = nullptr, *altBaro = nullptr, *alt = nullptr, *height = nullptr;
    for (const auto& [k, v] : r) {
        switch (k.id()) {
            case ("icao24"_k).id():
                adsb = true;
                break;
            case ("alt_geo"_k).id():
                altGeo = &v;
                break;
            case ("alt_baro"_k).id():
                altBaro = &v;
                break;
            case ("alt"_k).id():
                alt = &v;
                break;
            case ("height"_k).id():
                height = &v;
                break;
            default:
                break;
        }
    }
    // An alt_geo that is present but not a number gives no altitude; alt_baro is used only when
    // alt_geo is absent. The unit is returned either way.
    if (adsb) return {altGeo ? numberOf(altGeo) : numberOf(altBaro), std::string("ft")};
    if (r.system() == TrafficSystem::Flarm) return {numberOf(alt), std::string("m")};
    if (r.system() == TrafficSystem::RemoteId) return {numberOf(height), std::string("m")};
    return {std::nullopt, std::nullopt};
}

}  // namespace tarvelo
