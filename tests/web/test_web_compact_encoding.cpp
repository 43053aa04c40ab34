// The compact stream's encoder: every snapshot read back from its keyframe, and from the chain of
// change frames since the first, gives the objects the page would draw from the JSON stream, to
// the last digit; unchanged objects cost nothing in a change frame.
#include <gtest/gtest.h>

#include <cmath>

#include "compact_decoder.h"
#include "web/compact_stream.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using Objects = std::map<std::string, CompactDecoder::Object>;

// What the page draws of a JSON snapshot: placeable objects, the last entry of an id, a track
// that is no number as 0.
Objects drawnFrom(const std::vector<AircraftEntry>& entries) {
    auto number = [](const Value& v) -> std::optional<double> {
        if (const auto* d = std::get_if<double>(&v)) return *d;
        if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        return std::nullopt;
    };
    Objects out;
    for (const auto& e : entries) {
        const auto lat = number(e.lat), lon = number(e.lon);
        if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || std::abs(*lat) > 90 ||
            std::abs(*lon) > 180)
            continue;
        const auto track = number(e.track);
        CompactDecoder::Object o{*lat,   *lon,     track && std::isfinite(*track) ? *track : 0.0,
                                 e.icon, e.source, std::nullopt};
        if (e.popup && !e.popup->empty()) o.popup = e.popup;
        out[e.uniqueId] = o;
    }
    return out;
}

AircraftEntry withPopup(AircraftEntry e, std::string popup) {
    e.popup = std::move(popup);
    return e;
}

struct Step {
    const char* what;
    std::vector<AircraftEntry> entries;
};

// Snapshots one after the other, each changing what the one before showed.
std::vector<Step> steps() {
    return {
        {"first objects",
         {entry("a1", 47.1, 8.1, 30.0, "plane", "gs1"), entry("b2", 47.2, 8.2, Value{}, "drone"),
          entry("c3", -33.9, 151.2, std::int64_t{270}, "plane_light", "gs2"),
          entry("d4", 0.0, -0.0, 0.0, "uat")}},
        {"one moves, another turns",
         {entry("a1", 47.1, 8.1, 30.0, "plane", "gs1"), entry("b2", 47.2001, 8.2002, Value{}, "drone"),
          entry("c3", -33.9, 151.2, 275.5, "plane_light", "gs2"), entry("d4", 0.0, -0.0, 0.0, "uat")}},
        {"digits past the steps, a new icon and source",
         {entry("a1", 47.202000000000005, 8.1, 30.000000000000004, "helicopter", "gs2"),
          entry("b2", 47.2001, 8.2002, Value{}, "drone", "gs1"),
          entry("c3", -33.9, 151.2, 275.5, "plane_light"), entry("d4", 0.0, -0.0, 0.0, "uat")}},
        {"one leaves, others come, two without a position the map can place",
         {entry("a1", 47.202000000000005, 8.1, 30.000000000000004, "helicopter", "gs2"),
          entry("c3", -33.9, 151.2, 275.5, "plane_light"), entry("d4", 0.0, -0.0, 0.0, "uat"),
          entry("e5", 89.9999999, -179.9999999, 359.99, "balloon", "new station"),
          entry("f6", Value{}, 8.0, 1.0, "plane"), entry("g7", 91.0, 8.0, 1.0, "plane"),
          entry("h8", 12.5, 1e-7, -5.0, "plane")}},
        {"an id twice counts with its last entry; popups ride along",
         {withPopup(entry("a1", 47.3, 8.1, 31.0, "helicopter", "gs2"), "<b>a1</b>"),
          entry("c3", -33.9, 151.2, 275.5, "plane_light"), entry("c3", -34.0, 151.0, 1.0, "plane_light"),
          entry("d4", 0.0, -0.0, 0.0, "uat"),
          entry("e5", 89.9999999, -179.9999999, 359.99, "balloon", "new station"),
          entry("h8", 12.5, 1e-7, -5.0, "plane")}},
        {"the popup stays while nothing else changes",
         {withPopup(entry("a1", 47.3, 8.1, 31.0, "helicopter", "gs2"), "<b>a1</b> 2"),
          entry("c3", -34.0, 151.0, 1.0, "plane_light"), entry("d4", 0.0, -0.0, 0.0, "uat"),
          entry("e5", 89.9999999, -179.9999999, 359.99, "balloon", "new station"),
          entry("h8", 12.5, 1e-7, -5.0, "plane")}},
        {"the sky empties", {}},
        {"and fills again", {entry("z9", 52.5, 13.4, 90.0, "plane", "gs1")}},
    };
}

TEST(CompactEncoding, KeyframesAndChainedChangeFramesGiveWhatThePageWouldDraw) {
    CompactEncoder encoder;
    CompactDecoder chain;  // reads the first keyframe, then change frames only
    std::uint64_t sequence = 0;
    for (const auto& step : steps()) {
        SCOPED_TRACE(step.what);
        // The count before a view's bounds rides along, whatever the frame.
        const std::size_t listed = step.entries.size() + 7;
        const auto frames = encoder.encode(step.entries, listed);
        ASSERT_EQ(frames->sequence, ++sequence);
        EXPECT_EQ(encoder.latest(), frames);
        const Objects want = drawnFrom(step.entries);

        CompactDecoder fresh;
        fresh.apply(frames->keyframe);
        EXPECT_EQ(fresh.objects(), want);
        EXPECT_EQ(fresh.listed(), listed);

        if (sequence == 1) {
            EXPECT_TRUE(frames->change.empty());
            chain.apply(frames->keyframe);
        } else {
            chain.apply(frames->change);
        }
        EXPECT_EQ(chain.objects(), want);
        EXPECT_EQ(chain.slotCount(), want.size());
        EXPECT_EQ(chain.listed(), listed);
    }
}

TEST(CompactEncoding, AChangeFrameOutOfTurnIsRefused) {
    CompactEncoder encoder;
    const auto steps_ = steps();
    const auto first = encoder.encode(steps_[0].entries, steps_[0].entries.size());
    encoder.encode(steps_[1].entries, steps_[1].entries.size());
    const auto third = encoder.encode(steps_[2].entries, steps_[2].entries.size());
    CompactDecoder d;
    d.apply(first->keyframe);
    // The frame after a missed one does not apply to the state the page has...
    EXPECT_THROW(d.apply(third->change), std::runtime_error);
    // ...nor does a frame of another view's stream, whose numbering starts afresh.
    CompactEncoder other;
    other.encode(steps_[0].entries, steps_[0].entries.size());
    const auto otherSecond = other.encode(steps_[1].entries, steps_[1].entries.size());
    EXPECT_NE(otherSecond->stream, third->stream);
    CompactDecoder e;
    e.apply(first->keyframe);
    EXPECT_THROW(e.apply(otherSecond->change), std::runtime_error);
    // The keyframe puts any page right.
    d.apply(third->keyframe);
    EXPECT_EQ(d.objects(), drawnFrom(steps_[2].entries));
}

TEST(CompactEncoding, UnchangedObjectsCostNothingAndAMoveAFewBytes) {
    // Positions of whole steps (as receivers give them): no figure needs its 8 bytes.
    std::vector<AircraftEntry> sky;
    for (int i = 0; i < 1000; ++i)
        sky.push_back(entry("id" + std::to_string(i), (400000 + i) / 1e4, (-50000 + 2 * i) / 1e4,
                            static_cast<double>(i % 360), i % 2 ? "plane" : "drone",
                            "gs" + std::to_string(i % 3)));
    CompactEncoder encoder;
    const auto first = encoder.encode(sky, sky.size());
    const auto still = encoder.encode(sky, sky.size());
    // Header and counts only.
    EXPECT_LT(still->change.size(), 16u);
    EXPECT_EQ(still->keyframe.size(), first->keyframe.size());
    // Every object about 30 m north: its slot, flags and two small differences.
    for (int i = 0; i < 1000; ++i) sky[i].lat = (400003 + i) / 1e4;
    const auto moved = encoder.encode(sky, sky.size());
    EXPECT_LE(moved->change.size(), 5u * sky.size() + 16);
    CompactDecoder d;
    d.apply(still->keyframe);
    d.apply(moved->change);
    EXPECT_EQ(d.objects(), drawnFrom(sky));
}

}  // namespace
}  // namespace tarvelo::test
