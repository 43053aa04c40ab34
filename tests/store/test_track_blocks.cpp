// Packed track points: every point comes back as it went in, across block boundaries, cuts and
// copies, whatever the values do from one point to the next; and a real flight packs small.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/track.h"
#include "store/track_blocks.h"

namespace tarvelo {
namespace {

using trackblocks::kBlockPoints;
using trackblocks::RawPoint;

// A small portable generator: the same points on every run.
class Noise {
  public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // A whole number in [lo, hi].
    std::int64_t in(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

  private:
    std::uint64_t state_;
};

// The i-th point of a sequence: a time in seconds, and the values as a receiver sends them.
using Sequence = std::function<Track::Point(int i)>;

struct SequenceCase {
    const char* name;
    int points;
    Sequence point;
};

// Values as the track keeps them give back the very doubles: whole 1e-7 degrees, whole
// milliseconds.
double degrees(std::int64_t tenMillionths) {
    return static_cast<double>(tenMillionths) / 1e7;
}

double seconds(std::int64_t ms) {
    return static_cast<double>(ms) / 1000.0;
}

constexpr std::size_t kTrackCapacityLargeEnough = 10000;

// Wraps a longitude into [-180, 180) in whole 1e-7 degrees, as one crossing the date line reads.
std::int64_t wrapped(std::int64_t lon) {
    constexpr std::int64_t kTurn = 3'600'000'000;
    lon %= kTurn;
    if (lon < -kTurn / 2) lon += kTurn;
    if (lon >= kTurn / 2) lon -= kTurn;
    return lon;
}

std::vector<SequenceCase> sequences() {
    return {
        {"straight_and_steady", 200,
         [](int i) {
             return Track::Point{1.7e9 + i, degrees(480'000'000 + i * 2'000LL),
                                 degrees(110'000'000 + i * 3'000LL), 30000.0 + i};
         }},
        {"across_the_date_line", 130,
         [](int i) {
             return Track::Point{1.7e9 + i, 10.5, degrees(wrapped(1'799'000'000 + i * 50'000LL)), 35000.0};
         }},
        {"over_the_north_pole", 100,
         [](int i) {
             // Up to 90 degrees and down the other side, the longitude turning over at the top.
             const std::int64_t climb = 899'500'000 + i * 10'000LL;
             const std::int64_t lat = climb <= 900'000'000 ? climb : 1'800'000'000 - climb;
             return Track::Point{1.7e9 + i, degrees(lat), climb <= 900'000'000 ? 20.0 : -160.0, 33000.0};
         }},
        {"south_pole_extremes", 70,
         [](int i) {
             return Track::Point{1.7e9 + i * 0.5, i % 2 ? -90.0 : -89.9999999, i % 3 ? 180.0 : -180.0,
                                 i % 2 ? -1300.5 : 99999.99};
         }},
        {"altitude_sometimes_missing", 150,
         [](int i) {
             const bool has = (i * 7) % 5 != 0;
             return Track::Point{1.7e9 + i, degrees(500'000'000 + i * 1'000LL),
                                 degrees(80'000'000 - i * 1'000LL),
                                 has ? std::optional(1000.0 + i * 25.0) : std::nullopt};
         }},
        {"altitude_never_given", 80,
         [](int i) {
             return Track::Point{1.7e9 + i, degrees(500'000'000 + i * 100LL), 8.0, std::nullopt};
         }},
        {"large_time_gaps", 100,
         [](int i) {
             // Seconds, then hours, then a month between points.
             double t = 1.0e9;
             for (int k = 0; k < i; ++k) t += k % 10 == 9 ? 30.0 * 86400.0 : k % 3 == 2 ? 7200.0 : 1.0;
             return Track::Point{t, degrees(470'000'000 + i * 10'000LL), 9.0, 5000.0};
         }},
        {"falling_values_and_times_before_1970", 90,
         [](int i) {
             return Track::Point{-5000.0 + i * 0.75, degrees(100'000'000 - i * 123'457LL),
                                 degrees(-200'000'000 - i * 3LL), -(5000.0 + i) / 100.0};
         }},
        {"noisy_receiver", 300,
         [](int i) {
             Noise n(static_cast<std::uint64_t>(i) * 31 + 7);
             return Track::Point{seconds(1'700'000'000'000LL + i * 1000LL + n.in(0, 900)),
                                 degrees(520'000'000 + i * 22'000LL + n.in(-300, 300) * 100),
                                 degrees(97'000'000 + i * 9'000LL + n.in(-300, 300) * 100),
                                 static_cast<double>(20000 + 25 * n.in(-4, 4))};
         }},
        {"wild_jumps", 100,
         [](int i) {
             Noise n(static_cast<std::uint64_t>(i) + 99);
             return Track::Point{seconds(1'700'000'000'000LL + i * 3000LL + n.in(0, 2999)),
                                 degrees(n.in(-900'000'000, 900'000'000)),
                                 degrees(n.in(-1'800'000'000, 1'799'999'999)),
                                 static_cast<double>(n.in(-2'000'000'000, 2'000'000'000)) / 100.0};
         }},
    };
}

class TrackPacking : public ::testing::TestWithParam<SequenceCase> {};

// The expected points: the sequence's own, in full (each sequence moves at every point).
std::vector<Track::Point> expected(const SequenceCase& c, int from, int to) {
    std::vector<Track::Point> out;
    for (int i = from; i < to; ++i) out.push_back(c.point(i));
    return out;
}

TEST_P(TrackPacking, EveryPrefixComesBackBitForBit) {
    const SequenceCase& c = GetParam();
    Track t(kTrackCapacityLargeEnough);
    for (int i = 0; i < c.points; ++i) {
        const Track::Point p = c.point(i);
        t.add(p.time, p.lat, p.lon, p.alt);
        // Around every block boundary, and at the end.
        const auto held = static_cast<std::size_t>(i + 1);
        if (held % kBlockPoints <= 1 || held % kBlockPoints == kBlockPoints - 1 || i + 1 == c.points) {
            ASSERT_EQ(t.points(), expected(c, 0, i + 1)) << "after " << held << " points";
            ASSERT_EQ(t.lastTime(), p.time);
        }
    }
}

TEST_P(TrackPacking, PointsLaterThanAnyTimeAreExactlyThoseAfterIt) {
    const SequenceCase& c = GetParam();
    Track t(kTrackCapacityLargeEnough);
    for (int i = 0; i < c.points; ++i) {
        const Track::Point p = c.point(i);
        t.add(p.time, p.lat, p.lon, p.alt);
    }
    for (int from : {0, 1, 30, 31, 32, 33, 63, 64, 65, c.points - 2, c.points - 1}) {
        if (from < 0 || from >= c.points) continue;
        const double since = c.point(from).time;
        if (since == 0.0) continue;  // 0.0 asks for all
        ASSERT_EQ(t.points(since), expected(c, from + 1, c.points)) << "since point " << from;
    }
}

// A cut at every place within a block: the newest points stay as they were, and the track goes on.
TEST_P(TrackPacking, CutsAtEveryOffsetKeepTheNewestPoints) {
    const SequenceCase& c = GetParam();
    for (std::size_t keep : {std::size_t{1}, std::size_t{5}, kBlockPoints - 1, kBlockPoints, kBlockPoints + 1,
                             std::size_t{40}, std::size_t{64}}) {
        Track t(kTrackCapacityLargeEnough);
        const int half = c.points / 2;
        for (int i = 0; i < half; ++i) {
            const Track::Point p = c.point(i);
            t.add(p.time, p.lat, p.lon, p.alt);
        }
        t.limitTo(keep);
        const int shown = std::min(half, static_cast<int>(keep));
        ASSERT_EQ(t.points(), expected(c, half - shown, half)) << "keep " << keep;
        // Up to a quarter more than the capacity stays stored, and shows again under a larger one.
        const int kept = half > static_cast<int>(Track::largestSize(keep)) ? static_cast<int>(keep) : half;
        ASSERT_EQ(t.storedPoints(), static_cast<std::size_t>(kept)) << "keep " << keep;
        const Track copy = t;
        t.limitTo(kTrackCapacityLargeEnough);
        for (int i = half; i < c.points; ++i) {
            const Track::Point p = c.point(i);
            t.add(p.time, p.lat, p.lon, p.alt);
        }
        ASSERT_EQ(t.points(), expected(c, half - kept, c.points)) << "keep " << keep;
        ASSERT_EQ(copy.points(), expected(c, half - shown, half)) << "copy, keep " << keep;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackPacking, ::testing::ValuesIn(sequences()),
                         [](const auto& info) { return std::string(info.param.name); });

// Blocks packed alone: any points with rising times, whatever the values, including the largest.
struct BlockCase {
    const char* name;
    std::function<RawPoint(int i)> point;
};

class BlockPacking : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockPacking, UnpacksToTheVeryPointsAndTellsTheLastTime) {
    RawPoint in[kBlockPoints], out[kBlockPoints];
    for (std::size_t i = 0; i < kBlockPoints; ++i) in[i] = GetParam().point(static_cast<int>(i));
    std::uint8_t block[trackblocks::kMaxBlockBytes + 16];
    const std::size_t bytes = trackblocks::encodeBlock(in, block);
    ASSERT_LE(bytes, trackblocks::kMaxBlockBytes);
    EXPECT_EQ(trackblocks::blockBytes(block), bytes);
    EXPECT_EQ(trackblocks::blockLastMs(block), in[kBlockPoints - 1].ms);
    trackblocks::decodeBlock(block, out);
    for (std::size_t i = 0; i < kBlockPoints; ++i) EXPECT_EQ(out[i], in[i]) << "point " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockPacking,
    ::testing::Values(
        BlockCase{"extremes_alternating",
                  [](int i) {
                      return RawPoint{i * 1000LL, i % 2 ? INT32_MAX : INT32_MIN,
                                      i % 2 ? INT32_MIN : INT32_MAX, i % 2 ? INT32_MAX : INT32_MIN + 1};
                  }},
        BlockCase{"one_millisecond_apart",
                  [](int i) {
                      return RawPoint{1'700'000'000'000LL + i, i, -i, 0};
                  }},
        BlockCase{"times_far_apart",
                  [](int i) {
                      return RawPoint{-100'000'000'000'000LL + i * 6'000'000'000'000LL, 900'000'000 - i,
                                      -1'800'000'000 + i, trackblocks::kNoAltitude};
                  }},
        BlockCase{"only_the_last_has_an_altitude",
                  [](int i) {
                      return RawPoint{i * 10LL, 7, 8, i == kBlockPoints - 1 ? -5 : trackblocks::kNoAltitude};
                  }},
        BlockCase{"random",
                  [](int i) {
                      Noise n(static_cast<std::uint64_t>(i) + 12345);
                      return RawPoint{i * 1'000'000LL + n.in(0, 999'999),
                                      static_cast<std::int32_t>(n.in(INT32_MIN, INT32_MAX)),
                                      static_cast<std::int32_t>(n.in(INT32_MIN, INT32_MAX)),
                                      static_cast<std::int32_t>(n.in(INT32_MIN, INT32_MAX))};
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// An airliner as receivers report it: positions to 5 decimals at about one a second, turns, climbs
// in 25-foot steps. Its full track must take at most 6 bytes a point, room to spare included.
TEST(TrackPacking, ARealFlightTakesAtMostSixBytesAPoint) {
    Track t(6000);
    Noise n(42);
    double lat = 52.0, lon = 9.0, heading = 0.3, time = 1.7e9, alt = 3000.0;
    for (int i = 0; i < 7000; ++i) {
        time += 0.5 + static_cast<double>(n.in(0, 1000)) / 1000.0;
        if (i % 600 < 60) heading += 0.05;  // a standard turn, now and then
        lat += 0.0022 * std::cos(heading);
        lon += 0.0035 * std::sin(heading);
        if (i < 1200) alt += 25.0 * static_cast<double>(n.in(0, 3));
        t.add(time, std::round(lat * 1e5) / 1e5, std::round(lon * 1e5) / 1e5, alt);
    }
    const double perPoint = static_cast<double>(t.reservedBytes()) / static_cast<double>(t.storedPoints());
    EXPECT_LE(perPoint, 6.0);
    EXPECT_EQ(t.points().size(), 6000u);
}

}  // namespace
}  // namespace tarvelo
