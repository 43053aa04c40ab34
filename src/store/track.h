#pragma once
// The recent positions of one object, or of one object as one station heard it, oldest first.
// A busy multi-station feed keeps thousands of these, so a point is four plain doubles in one
// contiguous array rather than a record of its own.

#include <cstddef>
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

    static constexpr std::size_t _WIDTH = 4;

    explicit Track(std::size_t pointCapacity) : _cap(_WIDTH * pointCapacity) {}

    // Appends a point unless the newest one stands at exactly the same latitude and longitude.
    void add(double time, double lat, double lon, std::optional<double> alt);
    // Time of the newest point, 0.0 when empty.
    double lastTime() const { return _buf.empty() ? 0.0 : _buf[_buf.size() - _WIDTH]; }
    // The points later than `since` among the newest `capacity` ones, oldest first; 0.0 means all.
    std::vector<Point> points(double since = 0.0) const;

    // Stored points, including the ones beyond the capacity that wait for the next cut.
    std::size_t storedPoints() const { return _buf.size() / _WIDTH; }
    // Bytes the array holds reserved (for memory accounting).
    std::size_t reservedBytes() const { return _buf.capacity() * sizeof(double); }

  private:
    std::vector<double> _buf;
    std::size_t _cap;
};

// Which altitude a track point of this record carries, and in which unit ("ft", "m" or none).
// Throws nothing: a value that is not a number counts as no altitude.
std::pair<std::optional<double>, std::optional<std::string>> altitudeOf(const Record& r);

}  // namespace tarvelo
