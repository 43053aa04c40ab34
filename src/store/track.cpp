#include "store/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tarvelo {

namespace {

// Whole units of `scale`, held within the 32 bits a point has (values beyond are no coordinates or
// altitudes a receiver sends).
std::int32_t fixedPoint(double value, double scale, std::int32_t lowest) {
    const double scaled = std::round(value * scale);
    if (!(scaled >= static_cast<double>(lowest))) return lowest;  // NaN too
    if (scaled > static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(scaled);
}

constexpr double kDegree = 1e7;
constexpr double kAltitude = 100.0;

}  // namespace

Track::Track(const Track& other) : baseMs_(other.baseMs_), cap_(other.cap_) {
    reserve(other.size_);
    if (other.size_) std::memcpy(points_.get(), other.points_.get(), other.size_ * sizeof(Stored));
    size_ = other.size_;
}

Track& Track::operator=(const Track& other) {
    if (this != &other) *this = Track(other);
    return *this;
}

Track::Track(Track&& other) noexcept
    : points_(std::move(other.points_)),
      size_(other.size_),
      reserved_(other.reserved_),
      baseMs_(other.baseMs_),
      cap_(other.cap_) {
    other.size_ = 0;
    other.reserved_ = 0;
}

Track& Track::operator=(Track&& other) noexcept {
    points_ = std::move(other.points_);
    size_ = std::exchange(other.size_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    baseMs_ = other.baseMs_;
    cap_ = other.cap_;
    return *this;
}

void Track::reserve(std::size_t n) {
    if (n > reserved_) reallocate(n);
}

void Track::reallocate(std::size_t n) {
    n = std::max<std::size_t>(n, size_);
    if (n == reserved_) return;
    std::unique_ptr<Stored[]> moved;
    if (n) moved = std::make_unique_for_overwrite<Stored[]>(n);
    if (size_) std::memcpy(moved.get(), points_.get(), size_ * sizeof(Stored));
    points_ = std::move(moved);
    reserved_ = static_cast<std::uint32_t>(n);
}

std::size_t Track::limitTo(std::size_t capacity) {
    cap_ = std::min(capacity, kMaxCapacity);
    const std::size_t largest = largestSize(cap_);
    std::size_t dropped = 0;
    if (size_ > largest) {
        dropped = size_ - cap_;
        dropOldest(dropped);
    }
    if (reserved_ > largest) reallocate(largest);
    return dropped;
}

void Track::dropOldest(std::size_t n) {
    n = std::min<std::size_t>(n, size_);
    if (n == 0) return;
    std::memmove(points_.get(), points_.get() + n, (size_ - n) * sizeof(Stored));
    size_ -= static_cast<std::uint32_t>(n);
}

std::size_t Track::add(double time, double lat, double lon, std::optional<double> alt) {
    const std::int32_t qLat = fixedPoint(lat, kDegree, INT32_MIN);
    const std::int32_t qLon = fixedPoint(lon, kDegree, INT32_MIN);
    std::int64_t ms = std::llround(time * 1000.0);
    std::size_t dropped = 0;
    if (size_ != 0) {
        const Stored& newest = points_[size_ - 1];
        if (newest.lat == qLat && newest.lon == qLon) return 0;
        ms = std::max(ms, baseMs_ + newest.time + 1);
    } else {
        baseMs_ = ms;
    }
    if (ms - baseMs_ > INT32_MAX) dropped += rebase(ms);

    const std::size_t n = size_;
    const std::size_t limit = largestSize(cap_);
    if (n + 1 > limit) {
        // The cut that would follow this append, done first so the array never outgrows `limit`
        // and never reallocates at the moment it is full: keep the newest `cap_` - 1 points.
        const std::size_t keep = cap_ >= 1 ? cap_ - 1 : 0;
        if (n > keep) {
            dropped += n - keep;
            dropOldest(n - keep);
        }
    }
    if (size_ + 1 > reserved_) {
        // Double as usual, but never reserve past the largest size the track can reach.
        std::size_t want = std::max<std::size_t>(std::size_t{reserved_} * 2, 16);
        reserve(std::max(std::min(want, limit), std::size_t{size_} + 1));
    }
    points_[size_++] = Stored{static_cast<std::int32_t>(ms - baseMs_), qLat, qLon,
                              alt ? fixedPoint(*alt, kAltitude, kNoAltitude + 1) : kNoAltitude};
    return dropped;
}

std::size_t Track::rebase(std::int64_t ms) {
    // Only a track that lives for weeks gets here.
    const std::int64_t newBase = ms - INT32_MAX / 2;
    // Times only grow along the track, so the points that no longer fit are the oldest.
    std::size_t tooOld = 0;
    while (tooOld < size_ && baseMs_ + points_[tooOld].time - newBase < INT32_MIN) ++tooOld;
    dropOldest(tooOld);
    for (std::size_t i = 0; i < size_; ++i)
        points_[i].time = static_cast<std::int32_t>(baseMs_ + points_[i].time - newBase);
    baseMs_ = newBase;
    return tooOld;
}

std::vector<Track::Point> Track::points(double since) const {
    const std::size_t n = size_;
    std::size_t start = n > cap_ ? n - cap_ : 0;
    if (since != 0.0) {
        std::size_t i = n;
        while (i > start && timeOf(points_[i - 1]) > since) --i;
        start = i;
    }
    std::vector<Point> out;
    out.reserve(n - start);
    for (std::size_t i = start; i < n; ++i) {
        const Stored& s = points_[i];
        out.push_back({timeOf(s), s.lat / kDegree, s.lon / kDegree,
                       s.alt == kNoAltitude ? std::nullopt : std::optional(s.alt / kAltitude)});
    }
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
    if (adsb) return {altGeo ? numberOf(altGeo) : numberOf(altBaro), std::string("ft")};
    if (r.system() == TrafficSystem::Flarm) return {numberOf(alt), std::string("m")};
    if (r.system() == TrafficSystem::RemoteId) return {numberOf(height), std::string("m")};
    return {std::nullopt, std::nullopt};
}

}  // namespace tarvelo
