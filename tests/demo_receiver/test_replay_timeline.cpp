// The replay's one timeline: lines fall due at their recorded pace, a client joins where the
// timeline stands, and what falls due while nobody is connected is held for the next client,
// within limits, so that a client that connects again gets every line once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replay_timeline.h"

namespace tarvelo::demo {
namespace {

// `n` lines, one every `every` seconds from 0, named by their number.
std::vector<ReplayLine> evenLines(std::size_t n, double every) {
    std::vector<ReplayLine> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({static_cast<double>(i) * every, std::to_string(i)});
    return out;
}

TEST(ReplayTimeline, LinesFallDueAtTheirPaceTimesTheSpeed) {
    const ReplayTimeline timeline(evenLines(4, 1.0), 2.0, {});
    EXPECT_DOUBLE_EQ(timeline.span(), 1.5);
    const std::vector<std::pair<double, std::size_t>> cases{{-1.0, 0}, {0.0, 1}, {0.49, 1}, {0.5, 2},
                                                            {1.49, 3}, {1.5, 4}, {100.0, 4}};
    for (const auto& [elapsed, due] : cases) EXPECT_EQ(timeline.dueAt(elapsed), due) << elapsed;
}

TEST(ReplayTimeline, AClientJoiningOthersStartsWithTheNextLineToFallDue) {
    ReplayTimeline timeline(evenLines(10, 1.0), 1.0, {});
    // The first client gets what fell due before it came: nobody had it.
    EXPECT_EQ(timeline.join(2.5), 0u);
    timeline.delivered(3);
    EXPECT_EQ(timeline.join(4.5), 5u);
    EXPECT_EQ(timeline.clients(), 2u);
    EXPECT_EQ(timeline.letGo(), 0u);
}

// A client that leaves (the program drops a quiet connection) and connects again later, over and
// over: across all its connections it is handed every line exactly once, in order.
TEST(ReplayTimeline, AClientThatConnectsAgainGetsEveryLineOnce) {
    ReplayTimeline timeline(evenLines(100, 0.1), 1.0, {});
    std::vector<std::string> got;
    // Connected from `from` to `to` seconds, handed the lines due each 10 ms.
    auto connection = [&](double from, double to) {
        std::size_t next = timeline.join(from);
        for (double t = from; t <= to; t += 0.01) {
            for (const std::size_t due = timeline.dueAt(t); next < due; ++next)
                got.push_back(timeline.lines()[next].text);
            timeline.delivered(next);
        }
        timeline.leave();
    };
    connection(0.35, 2.0);
    connection(4.2, 4.3);
    connection(6.0, 8.0);
    connection(12.0, 12.0);
    std::vector<std::string> expected;
    for (const auto& l : timeline.lines()) expected.push_back(l.text);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(timeline.letGo(), 0u);
    // After the end a new client gets nothing more.
    EXPECT_EQ(timeline.join(20.0), timeline.lines().size());
}

// Lines handed to a write that never finished (the client left during it) were not delivered.
TEST(ReplayTimeline, LinesNotHandedOverGoToTheNextClient) {
    ReplayTimeline timeline(evenLines(10, 1.0), 1.0, {});
    EXPECT_EQ(timeline.join(3.0), 0u);
    timeline.delivered(2);
    timeline.leave();
    EXPECT_EQ(timeline.join(5.5), 2u);
}

TEST(ReplayTimeline, WhatIsHeldForTheNextClientIsRecentAndBounded) {
    struct Case {
        ReplayTimeline::Hold hold;
        std::size_t delivered;  // lines the last client was handed before it left
        double joinAt;
        std::size_t first, letGo;
    };
    // One line a second from 0 to 99; at 50.5 lines 0 to 50 have fallen due.
    const std::vector<Case> cases{
        {{100, 1000}, 0, 50.5, 0, 0},   // within both limits: everything since the start
        {{30, 1000}, 0, 50.5, 21, 21},  // lines 0 to 20 fell due more than 30 s ago
        {{30, 10}, 0, 50.5, 41, 41},    // and only the last ten are kept
        {{30, 10}, 45, 50.5, 45, 0},    // what was handed over is not sent again
        {{30, 0}, 45, 50.5, 51, 6},     // nothing held: the client joins at the next line due
        {{0, 1000}, 0, 50.5, 51, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hold.seconds) + " s, " + std::to_string(c.hold.lines) + " lines, " +
                     std::to_string(c.delivered) + " delivered");
        ReplayTimeline timeline(evenLines(100, 1.0), 1.0, c.hold);
        if (c.delivered > 0) {
            timeline.join(static_cast<double>(c.delivered) - 0.5);
            timeline.delivered(c.delivered);
            timeline.leave();
        }
        const std::uint64_t before = timeline.letGo();
        EXPECT_EQ(timeline.join(c.joinAt), c.first);
        EXPECT_EQ(timeline.letGo() - before, c.letGo);
    }
}

}  // namespace
}  // namespace tarvelo::demo
