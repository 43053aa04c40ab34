#pragma once
// Blocks of track points packed into a few bits each. A point's values barely change from one
// point to the next, and aircraft fly on along straight lines and steady turns: each value is
// predicted from the points before it (the last value, the last value plus the last change, or
// that change stretched to the time that passed) and only the miss is kept, in an Exp-Golomb code
// whose order suits the block. Each block picks the prediction and order that take the fewest
// bits, so a noisy or gappy track costs more than a steady one but never more than the raw points.
//
// A block holds kBlockPoints points and starts with its first point whole, so the oldest blocks
// of a track can be dropped without touching the others.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvelo::trackblocks {

inline constexpr std::size_t kBlockPoints = 32;
inline constexpr std::int32_t kNoAltitude = INT32_MIN;

// A point as the track holds it: whole milliseconds, 1e-7 degree and 0.01 of the altitude's unit.
struct RawPoint {
    std::int64_t ms;
    std::int32_t lat;
    std::int32_t lon;
    std::int32_t alt;  // kNoAltitude when there is none
    bool operator==(const RawPoint&) const = default;
};

// Bytes a point takes unpacked, in the newest points of a track that wait to fill a block.
inline constexpr std::size_t kRawPointBytes = 20;
// The most a block can take: its points unpacked, behind a 3-byte head.
inline constexpr std::size_t kMaxBlockBytes = 3 + kBlockPoints * kRawPointBytes;

// Unpacked points lie in the track's block unaligned: copied in and out, which compiles to plain
// loads and stores.
inline void storeRaw(std::uint8_t* at, const RawPoint& p) {
    std::memcpy(at, &p.ms, 8);
    std::memcpy(at + 8, &p.lat, 4);
    std::memcpy(at + 12, &p.lon, 4);
    std::memcpy(at + 16, &p.alt, 4);
}

inline RawPoint loadRaw(const std::uint8_t* at) {
    RawPoint p;
    std::memcpy(&p.ms, at, 8);
    std::memcpy(&p.lat, at + 8, 4);
    std::memcpy(&p.lon, at + 12, 4);
    std::memcpy(&p.alt, at + 16, 4);
    return p;
}

// Packs kBlockPoints points, times strictly rising, into `out` (room for kMaxBlockBytes).
// Returns the bytes written.
std::size_t encodeBlock(const RawPoint* points, std::uint8_t* out);
// The bytes of the block that starts at `block`.
std::size_t blockBytes(const std::uint8_t* block);
// The time of the block's last point, without unpacking it.
std::int64_t blockLastMs(const std::uint8_t* block);
// Unpacks the block's kBlockPoints points into `out`.
void decodeBlock(const std::uint8_t* block, RawPoint* out);

}  // namespace tarvelo::trackblocks
