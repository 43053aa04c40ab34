#pragma once
// The recent positions of one object, or of one object as one station heard it, oldest first.
// A busy multi-station feed keeps millions of points, so a point is stored in 16 bytes: whole
// milliseconds from the track's base time, and latitude, longitude and altitude as whole numbers
// of 1e-7 degree and 0.01 of the altitude's unit. Coordinates of up to 7 decimals and altitudes of
// up to 2 decimals come back as the very doubles they went in as.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parse/record.h"

namespace tarvelo {

class Track {
  public:
    struct Point {
        double time;
        double lat;
        double lon;
        std::optional<double> alt;
        bool operator==(const Point&) const = default;
    };

    // At most kMaxCapacity points; a larger capacity is taken as that.
    explicit Track(std::size_t pointCapacity) : cap_(std::min(pointCapacity, kMaxCapacity)) {}
    static constexpr std::size_t kMaxCapacity = 65535;
    Track(const Track& other);
    Track& operator=(const Track& other);
    Track(Track&& other) noexcept;
    Track& operator=(Track&& other) noexcept;

    // Appends a point unless the newest one stands at the same latitude and longitude. Times are
    // kept to the millisecond and never go back: a point in the same millisecond as the newest (or
    // earlier) is stamped one millisecond after it, so that a reader's "later than" cursor cannot
    // skip it. Returns the oldest points the cut that makes room dropped (most appends drop none).
    std::size_t add(double time, double lat, double lon, std::optional<double> alt);
    // The capacity now: at most kMaxCapacity, and what the last limitTo left.
    std::size_t capacity() const { return cap_; }
    // Takes another capacity (kMaxCapacity at most). A smaller one takes effect at once: points
    // beyond what the track may store under it are dropped, oldest first, down to the capacity,
    // and an array larger than the track can now fill is given back. Returns the points dropped.
    std::size_t limitTo(std::size_t capacity);
    // Time of the newest point, 0.0 when empty.
    double lastTime() const { return size_ == 0 ? 0.0 : timeOf(points_[size_ - 1]); }
    // The points later than `since` among the newest `capacity` ones, oldest first; 0.0 means all.
    std::vector<Point> points(double since = 0.0) const;

    // Stored points, including the ones beyond the capacity that wait for the next cut.
    std::size_t storedPoints() const { return size_; }
    // Bytes the array holds reserved (for memory accounting).
    std::size_t reservedBytes() const { return reserved_ * sizeof(Stored); }
    // Bytes one stored point takes in the array.
    static constexpr std::size_t kPointBytes = 16;
    // Stored points the track reaches at most under a capacity, before its next cut.
    static constexpr std::size_t largestSize(std::size_t capacity) { return capacity + capacity / 4; }

  private:
    struct Stored {
        std::int32_t time;  // milliseconds after baseMs_
        std::int32_t lat;   // 1e-7 degree
        std::int32_t lon;
        std::int32_t alt;  // 0.01 of the unit; kNoAltitude when there is none
    };
    static_assert(sizeof(Stored) == kPointBytes);
    static constexpr std::int32_t kNoAltitude = INT32_MIN;

    double timeOf(const Stored& s) const { return static_cast<double>(baseMs_ + s.time) / 1000.0; }
    // Moves the base so that `ms` fits; points too old to fit in the new span are dropped (and
    // counted in the result).
    std::size_t rebase(std::int64_t ms);
    // Room for `n` points in all, the points held kept.
    void reserve(std::size_t n);
    // An array of exactly `n` places (at least the points held), the points held kept.
    void reallocate(std::size_t n);
    // Drops the oldest `n` points.
    void dropOldest(std::size_t n);

    // The header in 24 bytes: an object heard by twenty stations has twenty-one tracks. The array
    // with two 32-bit counts rather than a vector (the counts stay below 1.25 × kMaxCapacity);
    // 47 bits of milliseconds reach 4,000 years either side of 1970.
    std::unique_ptr<Stored[]> points_;
    std::uint32_t size_ = 0;
    std::uint32_t reserved_ = 0;
    std::int64_t baseMs_ : 48 = 0;
    std::size_t cap_ : 16;
};

static_assert(sizeof(Track) == 24);

// Which altitude a track point of this record carries, and in which unit ("ft", "m" or none).
// Throws nothing: a value that is not a number counts as no altitude.
std::pair<std::optional<double>, std::optional<std::string>> altitudeOf(const Record& r);

}  // namespace tarvelo
