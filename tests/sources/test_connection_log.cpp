// The connection log's rules, driven by a clock the test moves.
#include "sources/connection_log.h"

#include <gtest/gtest.h>

#include "source_test_support.h"
#include "sources/line_source.h"

namespace tarvelo {
namespace {

using testing::ScopedCapture;

// The smallest source: the log needs only its fields.
class BareSource : public LineSource {
  public:
    // The configuration only satisfies the base class. This class opens no socket and starts no
    // thread, so each test decides by its own calls when the link is up or down.
    BareSource(RunningFlag& running, LineQueue& q) : LineSource(TcpConfiguration{"bare", 1}, running, q) {}
    void startThread() override {}
    void join() override {}
    std::string displayName() const override { return "Bare"; }
};

class ConnectionLogTest : public ::testing::Test {
  protected:
    // Declaration order matters from here on: the source is built from the flag and the queue, and
    // the log from the source and the clock, so each must be declared before what is constructed
    // from it.
    RunningFlag running;
    LineQueue queue;
    BareSource source{running, queue};
    ManualClock clock;
    ConnectionLog log{source, "Bare", clock};
    ScopedCapture capture;

    std::vector<std::string> lines() const { return capture->messages("Bare:"); }
};

TEST_F(ConnectionLogTest, FirstUpLogsConnectedAndClearsError) {
    source.setLastError("old");
    log.up();
    EXPECT_TRUE(source.connected.load());
    EXPECT_EQ(source.lastError(), std::nullopt);
    EXPECT_EQ(lines(), std::vector<std::string>{"Bare: connected"});
    EXPECT_EQ(capture->levelOf("Bare: connected"), LogLevel::Info);
    log.up();  // already connected: nothing more
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(ConnectionLogTest, LastingOutageLogsOnceAMinuteWithSameReason) {
    // Attempts every 5 s for 130 s, always the same failure.
    for (int i = 0; i <= 26; ++i) {
        // The 27 calls fall at 0, 5, ... 130 s. The call at 0 s logs the failure, those at 60 s (i
        // = 12) and 120 s (i = 24) log the reminders, and the rest, including the last at 130 s,
        // stay silent.
        log.down("Connection refused");
        clock.advance(5.0);
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Bare: cannot connect: Connection refused",
                           "Bare: still not connected after 60 s: Connection refused",
                           "Bare: still not connected after 120 s: Connection refused",
                       }));
    EXPECT_EQ(capture->levelOf("Bare: cannot connect: Connection refused"), LogLevel::Error);
    EXPECT_EQ(capture->levelOf("Bare: still not connected after 60 s: Connection refused"), LogLevel::Error);
    EXPECT_FALSE(source.connected.load());
}

TEST_F(ConnectionLogTest, ChangedReasonIsLoggedAtOnceAndRestartsTheMinute) {
    log.down("Connection refused");
    clock.advance(5.0);
    log.down("Connection refused");
    clock.advance(5.0);
    // A new reason is logged at once, 10 s into the outage. The text counts from the first
    // failure, while the wait for the next reminder starts again from this line.
    log.down("timed out");
    clock.advance(5.0);
    log.down("timed out");  // same again within a minute of its line
    clock.advance(55.0);
    log.down("timed out");  // 60 s since the "timed out" line
    // The last line says 70 s because 5 + 5 + 5 + 55 s have passed since the first failure,
    // although only 60 s separate it from the line before.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Bare: cannot connect: Connection refused",
                           "Bare: still not connected after 10 s: timed out",
                           "Bare: still not connected after 70 s: timed out",
                       }));
}

TEST_F(ConnectionLogTest, LastErrorHoldsUnloggedFailureAndClearsOnUp) {
    log.down("first");
    clock.advance(1.0);
    log.down("first");
    EXPECT_EQ(lines().size(), 1u);
    // The repeated failure wrote no second line, yet the source still has to report the reason
    // while the outage lasts.
    EXPECT_EQ(source.lastError(), "first");
    clock.advance(1.0);
    log.down("second");
    EXPECT_EQ(source.lastError(), "second");
    log.up();
    EXPECT_EQ(source.lastError(), std::nullopt);
}

TEST_F(ConnectionLogTest, UpAfterFailedStartLogsRestoredNotConnected) {
    log.down("Connection refused");
    clock.advance(12.0);
    // The source was never up before, but a failure has already been logged, so the log reports
    // the end of that outage instead of a first connection.
    log.up();
    EXPECT_EQ(lines(), (std::vector<std::string>{"Bare: cannot connect: Connection refused",
                                                 "Bare: connection restored after 12 s"}));
    EXPECT_EQ(capture->levelOf("Bare: connection restored after 12 s"), LogLevel::Info);
}

TEST_F(ConnectionLogTest, LostThenRestoredThenLostAgainStartsAFreshOutage) {
    log.up();
    clock.advance(100.0);
    log.down("connection closed by the other side");
    clock.advance(5.0);
    log.down("Connection refused");
    clock.advance(5.0);
    log.up();
    clock.advance(30.0);
    // This failure follows a restored connection, so it opens a new outage: it reads "connection
    // lost" at Warning level, with no time carried over from the earlier one.
    log.down("timed out");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Bare: connected",
                           "Bare: connection lost: connection closed by the other side",
                           "Bare: still not connected after 5 s: Connection refused",
                           "Bare: connection restored after 10 s",
                           "Bare: connection lost: timed out",
                       }));
    EXPECT_EQ(capture->levelOf("Bare: connection lost: timed out"), LogLevel::Warning);
}

TEST_F(ConnectionLogTest, SameReasonRightAfterALossIsNotRepeated) {
    log.up();
    log.down("timed out");
    clock.advance(5.0);
    // The loss line already gave this reason, so 5 s later the same reason is a repeat within its
    // minute, even though the first message had a different wording.
    log.down("timed out");
    EXPECT_EQ(lines(), (std::vector<std::string>{"Bare: connected", "Bare: connection lost: timed out"}));
}

TEST_F(ConnectionLogTest, StoppingStoreLogsNothingButKeepsTheFacts) {
    log.up();
    // The flag must be cleared before the failure is reported. A connection that drops because the
    // program is stopping is not news for the log, but the source's state must still be right.
    running.clear();
    log.down("connection closed by the other side");
    EXPECT_FALSE(source.connected.load());
    EXPECT_EQ(source.lastError(), "connection closed by the other side");
    EXPECT_EQ(lines(), std::vector<std::string>{"Bare: connected"});
}

struct RoundingCase {
    double outage;
    const char* text;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failing case would be shown as raw bytes.
void PrintTo(const RoundingCase& c, std::ostream* os) {
    *os << c.outage << " s";
}

class ConnectionLogRounding : public ConnectionLogTest, public ::testing::WithParamInterface<RoundingCase> {};

TEST_P(ConnectionLogRounding, OutageHasNoDecimals) {
    log.down("x");
    clock.advance(GetParam().outage);
    log.up();
    // The failure line comes first, so the restored line is the last one.
    EXPECT_EQ(lines().back(), std::string("Bare: connection restored after ") + GetParam().text + " s");
}
// The outage is rounded to the nearest second, not cut off: 16.4 gives 16 but 16.6 gives 17. An
// outage of 0.2 s reads as 0, and 3600 s stays in plain seconds.
INSTANTIATE_TEST_SUITE_P(Outages, ConnectionLogRounding,
                         ::testing::Values(RoundingCase{16.4, "16"}, RoundingCase{16.6, "17"},
                                           RoundingCase{0.2, "0"}, RoundingCase{3600.0, "3600"}));

}  // namespace
}  // namespace tarvelo
