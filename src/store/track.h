#pragma once
// The recent positions of one object, or of one object as one station heard it, oldest first.
// A busy multi-station feed keeps millions of points, so points are kept packed: whole
// milliseconds, and latitude, longitude and altitude as whole numbers of 1e-7 degree and 0.01 of
// the altitude's unit, in blocks that keep only what each point adds to the ones before it
// (track_blocks.h); a few bytes a point. The newest points, up to a block's worth, wait unpacked.
// Coordinates of up to 7 decimals and altitudes of up to 2 decimals come back as the very doubles
// they went in as.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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
    // and room the track no longer fills is given back. Returns the points dropped.
    std::size_t limitTo(std::size_t capacity);
    // Time of the newest point, 0.0 when empty.
    double lastTime() const { return storedPoints() == 0 ? 0.0 : static_cast<double>(lastMs_) / 1000.0; }
    // The points later than `since` among the newest `capacity` ones, oldest first; 0.0 means all.
    // Blocks that end before `since` are not unpacked.
    std::vector<Point> points(double since = 0.0) const;

    // Stored points, including the ones beyond the capacity that wait for the next cut.
    std::size_t storedPoints() const { return data_ ? head().size : 0; }
    // Bytes the track's block holds on the heap (for memory accounting).
    std::size_t reservedBytes() const { return data_ ? sizeof(Head) + head().reserved : 0; }
    // The most a stored point can take, unpacked.
    static constexpr std::size_t kMaxPointBytes = 20;
    // Stored points the track reaches at most under a capacity, before its next cut.
    static constexpr std::size_t largestSize(std::size_t capacity) { return capacity + capacity / 4; }

  private:
    // At the start of the heap block, so that an empty track is a null pointer and the header
    // stays small. Offsets count from the end of the head: packed blocks in [front, sealedEnd),
    // then `open` unpacked points.
    struct Head {
        std::uint32_t reserved;   // bytes after the head
        std::uint32_t front;      // offset of the oldest block
        std::uint32_t sealedEnd;  // end of the newest block
        std::uint32_t size;       // points held
        std::uint16_t open;       // unpacked newest points: 1 to a block's worth while any are held
        std::uint16_t skip;       // points of the oldest block already dropped
    };

    Head& head() const { return *std::launder(reinterpret_cast<Head*>(data_.get())); }
    std::uint8_t* body() const { return data_.get() + sizeof(Head); }
    std::size_t usedEnd() const;
    // Room for `extra` bytes after what is held, moving the blocks to the front or growing.
    void makeRoom(std::size_t extra);
    // A block of at least `bytes` after the head (as many as the allocator hands out for them),
    // the live bytes moved to its start.
    void reallocate(std::size_t bytes);
    // Packs the unpacked points into a block.
    void seal();
    // Drops the oldest `n` points.
    void dropOldest(std::size_t n);

    // 16 bytes: an object heard by twenty stations has twenty-one tracks. 47 bits of milliseconds
    // reach 4,000 years either side of 1970.
    std::unique_ptr<std::uint8_t[]> data_;
    std::int64_t lastMs_ : 48 = 0;
    std::size_t cap_ : 16;
};

static_assert(sizeof(Track) == 16);

// Which altitude a track point of this record carries, and in which unit ("ft", "m" or none).
// Throws nothing: a value that is not a number counts as no altitude.
std::pair<std::optional<double>, std::optional<std::string>> altitudeOf(const Record& r);

}  // namespace tarvelo
