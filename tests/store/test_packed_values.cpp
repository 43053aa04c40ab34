// Packed view values: every value comes back as the very value that went in, bit for bit, however
// it was packed, and entries keep their order through replacements and removals.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "store/packed_values.h"

namespace tarvelo {
namespace {

// Values that sit on the edges of each packing: whole numbers and 7-decimal coordinates that fit
// 4 bytes, and the ones just beside them that must not be squeezed into 4.
std::vector<Value> awkwardValues() {
    return {
        Value{},
        Value{true},
        Value{false},
        Value{std::int64_t{0}},
        Value{std::int64_t{-1}},
        Value{std::int64_t{2147483647}},
        Value{std::int64_t{2147483648}},
        Value{std::int64_t{-2147483648LL}},
        Value{std::int64_t{-2147483649LL}},
        Value{std::numeric_limits<std::int64_t>::max()},
        Value{std::numeric_limits<std::int64_t>::min()},
        Value{std::int64_t{9007199254740993}},
        Value{0.0},
        Value{-0.0},
        Value{30000.0},
        Value{-2147483648.0},
        Value{2147483648.0},
        Value{48.1234567},
        Value{-179.9999999},
        Value{48.12345678},
        Value{48.123456789012345},
        Value{0.1 + 0.2},
        Value{1e-7},
        Value{-1e-7},
        Value{5e-324},
        Value{1.7976931348623157e308},
        Value{std::numeric_limits<double>::infinity()},
        Value{-std::numeric_limits<double>::infinity()},
        Value{std::numeric_limits<double>::quiet_NaN()},
        Value{std::string()},
        Value{std::string("station-07")},
        Value{std::string(300, 'x') + std::string("\n\0end", 5)},
        Value{std::string("\xc3\xa4\0\x01", 4)},
        Value{TextList{}},
        Value{TextList{""}},
        Value{TextList{"serial:S1", "", std::string(70, 'm')}},
    };
}

std::string describe(const Value& v) {
    if (const double* d = std::get_if<double>(&v))
        return "double bits " + std::to_string(std::bit_cast<std::uint64_t>(*d));
    return "index " + std::to_string(v.index()) + " " + displayText(v);
}

TEST(PackedValues, EveryValueComesBackBitForBitAndInItsPlace) {
    const std::vector<Value> values = awkwardValues();
    PackedValues packed;
    EXPECT_TRUE(packed.empty());
    for (std::size_t i = 0; i < values.size(); ++i) packed.set(Key("k" + std::to_string(i)), values[i]);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::optional<Value> back = packed.find(Key("k" + std::to_string(i)));
        ASSERT_TRUE(back.has_value()) << i;
        EXPECT_TRUE(sameValue(*back, values[i]))
            << describe(values[i]) << " came back as " << describe(*back);
        EXPECT_TRUE(packed.holds(Key("k" + std::to_string(i)), values[i])) << describe(values[i]);
    }
    std::size_t n = 0;
    packed.forEach([&](Key key, Value&& value) {
        ASSERT_LT(n, values.size());
        EXPECT_EQ(key.name(), "k" + std::to_string(n));
        EXPECT_TRUE(sameValue(value, values[n])) << describe(values[n]);
        ++n;
    });
    EXPECT_EQ(n, values.size());
    EXPECT_FALSE(packed.find("missing_key").has_value());
}

// Each value replaced by each other one in the middle of three entries: sizes change (4, 8, 0 or
// a text's length), the neighbours and the order stay.
TEST(PackedValues, ReplacingAndErasingKeepsTheOtherEntriesAndTheirOrder) {
    const std::vector<Value> values = awkwardValues();
    for (const Value& first : values)
        for (const Value& second : values) {
            PackedValues packed;
            packed.set("lat", Value{48.0000001});
            packed.set("callsign", first);
            packed.set("lon", Value{std::string("east")});
            packed.set("callsign", second);
            std::vector<std::string> order;
            packed.forEach([&](Key key, Value&&) { order.push_back(key.name()); });
            ASSERT_EQ(order, (std::vector<std::string>{"lat", "callsign", "lon"}));
            EXPECT_TRUE(packed.holds("lat", Value{48.0000001}));
            EXPECT_TRUE(packed.holds("callsign", second)) << describe(first) << " then " << describe(second);
            EXPECT_TRUE(packed.holds("lon", Value{std::string("east")}));
            if (!sameValue(first, second)) {
                EXPECT_FALSE(packed.holds("callsign", first))
                    << describe(first) << " then " << describe(second);
            }

            packed.erase("callsign");
            EXPECT_FALSE(packed.contains("callsign"));
            EXPECT_TRUE(packed.holds("lat", Value{48.0000001}));
            EXPECT_TRUE(packed.holds("lon", Value{std::string("east")}));
            packed.erase("lat");
            packed.erase("lon");
            EXPECT_TRUE(packed.empty());
            packed.append("alt_geo", second);  // the block that held them is reused
            EXPECT_TRUE(packed.holds("alt_geo", second));
        }
}

TEST(PackedValues, SameValueTellsApartWhatDisplaysDifferently) {
    EXPECT_FALSE(sameValue(Value{0.0}, Value{-0.0}));
    EXPECT_FALSE(sameValue(Value{1.0}, Value{std::int64_t{1}}));
    EXPECT_FALSE(sameValue(Value{std::string("1")}, Value{std::int64_t{1}}));
    EXPECT_FALSE(sameValue(Value{true}, Value{std::int64_t{1}}));
    EXPECT_FALSE(sameValue(Value{0.1 + 0.2}, Value{0.3}));
    EXPECT_TRUE(sameValue(Value{std::numeric_limits<double>::quiet_NaN()},
                          Value{std::numeric_limits<double>::quiet_NaN()}));
    EXPECT_TRUE(sameValue(Value{TextList{"a", "b"}}, Value{TextList{"a", "b"}}));
    EXPECT_TRUE(sameValue(Value{}, Value{}));
}

// A block's head is smaller while it holds less than 64 KB: blocks that end just below, at and
// beyond that size, and that grow or shrink across it, keep every entry and its order.
TEST(PackedValues, BlocksAcrossTheSixtyFourKilobyteHeadKeepEveryEntry) {
    const Value lat{48.0000001};  // 7 bytes packed
    const Value lon{0.1 + 0.2};   // 11 bytes packed
    for (const std::size_t total : {std::size_t{65533}, std::size_t{65534}, std::size_t{65535},
                                    std::size_t{65536}, std::size_t{200000}}) {
        SCOPED_TRACE(total);
        // lat, then a text that brings the block to `total` bytes (3 of head, 4 of length)
        const Value text{std::string(total - 7 - 7, 'c')};
        PackedValues packed;
        packed.set("lat", lat);
        packed.set("callsign", text);
        EXPECT_TRUE(packed.holds("lat", lat));
        EXPECT_TRUE(packed.holds("callsign", text));
        packed.set("lon", lon);  // one more entry: may move the block past the small head
        packed.set("lat", Value{std::string("north")});
        std::vector<std::string> order;
        packed.forEach([&](Key key, Value&&) { order.push_back(key.name()); });
        EXPECT_EQ(order, (std::vector<std::string>{"lat", "callsign", "lon"}));
        EXPECT_TRUE(packed.holds("lat", Value{std::string("north")}));
        EXPECT_TRUE(packed.holds("callsign", text));
        EXPECT_TRUE(packed.holds("lon", lon));

        packed.erase("callsign");
        EXPECT_FALSE(packed.contains("callsign"));
        EXPECT_TRUE(packed.holds("lon", lon));
        packed.set("callsign", Value{std::string(total, 'd')});
        packed.set("callsign", Value{std::string("DLH1")});
        EXPECT_TRUE(packed.holds("callsign", Value{std::string("DLH1")}));
        EXPECT_TRUE(packed.holds("lat", Value{std::string("north")}));
        EXPECT_TRUE(packed.holds("lon", lon));
    }
}

}  // namespace
}  // namespace tarvelo
