// The TCP source against a real listening socket on 127.0.0.1.
#include "sources/line_framer.h"
#include "sources/tcp_source.h"
#include "support/log_rate_limit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "source_test_support.h"
#include "tcp_receiver.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using testing::Receiver;
using testing::ScopedCapture;
using testing::waitForLines;
using testing::waitUntil;

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
    Receiver r;
    return r.port();
}

class TcpSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fdsBefore = testing::openFdCount();
        threadsBefore = testing::threadCount();
    }
    std::unique_ptr<TcpSource> start(const std::string& host, int port) {
        auto p = std::make_unique<TcpSource>(TcpConfiguration{host, port}, running, queue);
        p->startThread();
        return p;
    }
    void stopAndJoin(TcpSource& p) {
        running.clear();
        p.stop();
        p.join();
    }
    void expectNoLeaks() {
        EXPECT_TRUE(waitUntil([&] { return testing::threadCount() == threadsBefore; }, 10s))
            << testing::threadCount() << " threads, " << threadsBefore << " before";
    }

    RunningFlag running;
    LineQueue queue;
    ScopedCapture capture;
    int fdsBefore = 0;
    int threadsBefore = 0;
};

TEST_F(TcpSourceTest, SplitsEveryLineEndTrimsAndDeliversLastLineAtClose) {
    Receiver rx;
    auto src = start("127.0.0.1", rx.port());
    const std::string name = "TCP 127.0.0.1:" + std::to_string(rx.port());
    EXPECT_EQ(src->displayName(), name);
    EXPECT_EQ(capture->count("QuorvaneProvider tcp started on 127.0.0.1 @ " + std::to_string(rx.port())), 1u);
    ASSERT_TRUE(rx.accept());
    ASSERT_TRUE(capture->waitFor(name + ": connected"));
    EXPECT_TRUE(std::isnan(src->lastSuccessTime.load()));
    // CR and LF split across sends, a lone CR, CR LF, blank lines and surrounding white space.
    rx.send("#A:one\n  two\t\r\nthree\rfour\r");
    rx.send("\nfive\n\nsix\r\r\n seven without end ");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 7));
    rx.closeClient();
    ASSERT_TRUE(waitForLines(queue, got, 9));
    EXPECT_EQ(got, (std::vector<std::string>{"#A:one", "two", "three", "four", "five", "", "six", "",
                                             "seven without end"}));
    EXPECT_FALSE(std::isnan(src->lastSuccessTime.load()));
    EXPECT_NEAR(src->lastSuccessTime.load(), SystemClock::instance().wallNow(), 30.0);
    ASSERT_TRUE(capture->waitFor(name + ": connection lost: connection closed by the other side"));
    EXPECT_EQ(capture->levelOf(name + ": connection lost: connection closed by the other side"),
              LogLevel::Warning);
    EXPECT_FALSE(src->connected.load());
    EXPECT_EQ(src->lastError(), "connection closed by the other side");
    stopAndJoin(*src);
    expectNoLeaks();
}

TEST_F(TcpSourceTest, RefusedConnectionIsLoggedOnceAndStopIsPrompt) {
    const int port = closedPort();
    auto src = start("127.0.0.1", port);
    const std::string name = "TCP 127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(capture->waitFor(name + ": cannot connect: Connection refused"));
    EXPECT_EQ(capture->levelOf(name + ": cannot connect: Connection refused"), LogLevel::Error);
    EXPECT_FALSE(src->connected.load());
    EXPECT_EQ(src->lastError(), "Connection refused");
    // It sits in its 5 s pause now; clearing the flag must end that at once.
    auto t0 = std::chrono::steady_clock::now();
    stopAndJoin(*src);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(capture->countStartingWith(name), 1u) << capture->dump();
    src.reset();
    EXPECT_EQ(testing::openFdCount(), fdsBefore);
    expectNoLeaks();
}

// A receiver with nothing to send used to be dropped after 5 s and reconnected only 5 s later, so
// the lines it sent meanwhile reached no one. Now the connection is made again at once.
TEST_F(TcpSourceTest, QuietReceiverIsConnectedAgainAtOnceAndItsNextLinesArrive) {
    Receiver rx;
    auto src = std::make_unique<TcpSource>(TcpConfiguration{"127.0.0.1", rx.port(), 1}, running, queue);
    src->startThread();
    const std::string name = "TCP 127.0.0.1:" + std::to_string(rx.port());
    ASSERT_TRUE(rx.accept());
    rx.send("hello\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 1));
    for (int spell = 0; spell < 2; ++spell) {
        // A second without data: the source closes the connection and opens a new one without the
        // pause that follows a failure, so the new one is there well before that pause would end.
        EXPECT_TRUE(rx.peerClosed());
        ASSERT_TRUE(rx.accept(TcpSource::kRetryPause / 2)) << "spell " << spell;
        rx.send("after spell " + std::to_string(spell) + "\n");
        ASSERT_TRUE(waitForLines(queue, got, 2 + spell));
        EXPECT_EQ(got.back(), "after spell " + std::to_string(spell));
    }
    // No outage: the source stayed connected, and each quiet spell is one line of information.
    EXPECT_TRUE(src->connected.load());
    EXPECT_EQ(src->lastError(), std::nullopt);
    EXPECT_EQ(capture->count(name + ": no data for 1 s, connecting again"), 2u) << capture->dump();
    EXPECT_EQ(capture->levelOf(name + ": no data for 1 s, connecting again"), LogLevel::Info);
    EXPECT_EQ(capture->countStartingWith(name + ": connection lost"), 0u) << capture->dump();
    EXPECT_EQ(capture->countStartingWith(name + ": connection restored"), 0u) << capture->dump();
    stopAndJoin(*src);
    expectNoLeaks();
}

// A recording with a 10 s gap could not be played to its end: the connection was dropped after 5 s
// without data, and the player starts every new connection from the top.
TEST_F(TcpSourceTest, ReceiverQuietForSecondsKeepsItsConnectionByDefault) {
    EXPECT_EQ(TcpConfiguration{}.idleTimeout, 60);
    Receiver rx;
    auto src = start("127.0.0.1", rx.port());
    ASSERT_TRUE(rx.accept());
    rx.send("before the gap\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 1));
    // Longer than the old limit of 5 s: the same connection is still read afterwards.
    EXPECT_FALSE(rx.peerClosed(6s));
    rx.send("after the gap\n");
    ASSERT_TRUE(waitForLines(queue, got, 2));
    EXPECT_EQ(got, (std::vector<std::string>{"before the gap", "after the gap"}));
    // Nothing but "connected": no loss, no reconnection.
    EXPECT_EQ(capture->countStartingWith("TCP 127.0.0.1:" + std::to_string(rx.port()) + ": "), 1u)
        << capture->dump();
    stopAndJoin(*src);
}

TEST_F(TcpSourceTest, QuietSpellWithoutNewDataIsSaidOnce) {
    Receiver rx;
    auto src = std::make_unique<TcpSource>(TcpConfiguration{"127.0.0.1", rx.port(), 1}, running, queue);
    src->startThread();
    const std::string name = "TCP 127.0.0.1:" + std::to_string(rx.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rx.accept());
        EXPECT_TRUE(rx.peerClosed());
    }
    ASSERT_TRUE(rx.accept());
    EXPECT_EQ(capture->count(name + ": no data for 1 s, connecting again"), 1u) << capture->dump();
    EXPECT_TRUE(src->connected.load());
    stopAndJoin(*src);
}

TEST_F(TcpSourceTest, ReceiverGoneAfterAQuietSpellIsALoss) {
    Receiver rx;
    auto src = std::make_unique<TcpSource>(TcpConfiguration{"127.0.0.1", rx.port(), 1}, running, queue);
    src->startThread();
    const std::string name = "TCP 127.0.0.1:" + std::to_string(rx.port());
    ASSERT_TRUE(rx.accept());
    ASSERT_TRUE(capture->waitFor(name + ": connected"));
    // Nothing listens any more when the source connects again after the quiet second.
    rx.stopListening();
    ASSERT_TRUE(capture->waitFor(name + ": connection lost: Connection refused")) << capture->dump();
    EXPECT_EQ(capture->levelOf(name + ": connection lost: Connection refused"), LogLevel::Warning);
    EXPECT_FALSE(src->connected.load());
    EXPECT_EQ(src->lastError(), "Connection refused");
    stopAndJoin(*src);
}

TEST_F(TcpSourceTest, NoIdleLimitKeepsAQuietConnection) {
    Receiver rx;
    auto src = std::make_unique<TcpSource>(TcpConfiguration{"127.0.0.1", rx.port(), 0}, running, queue);
    src->startThread();
    ASSERT_TRUE(rx.accept());
    // Three seconds of silence, three times the shortest limit one can set: still the same connection.
    EXPECT_FALSE(rx.peerClosed(3s));
    rx.send("still here\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 1));
    EXPECT_EQ(got, std::vector<std::string>{"still here"});
    EXPECT_EQ(capture->countStartingWith("TCP 127.0.0.1:" + std::to_string(rx.port()) + ": no data"), 0u);
    stopAndJoin(*src);
}

TEST_F(TcpSourceTest, StopWakesABlockedReaderAtOnceAndLogsNothing) {
    auto rxHolder = std::make_unique<Receiver>();
    Receiver& rx = *rxHolder;
    auto src = start("127.0.0.1", rx.port());
    const std::string name = "TCP 127.0.0.1:" + std::to_string(rx.port());
    ASSERT_TRUE(rx.accept());
    ASSERT_TRUE(capture->waitFor(name + ": connected"));
    const auto logged = capture->countStartingWith(name);
    auto t0 = std::chrono::steady_clock::now();
    stopAndJoin(*src);
    // Well under the 5 s read time-out that would otherwise end the read.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    EXPECT_TRUE(rx.peerClosed(5s));
    EXPECT_FALSE(src->connected.load());
    EXPECT_EQ(capture->countStartingWith(name), logged) << capture->dump();
    src->stop();  // a second stop is harmless
    src.reset();
    rxHolder.reset();
    EXPECT_EQ(testing::openFdCount(), fdsBefore) << "descriptors leaked";
    expectNoLeaks();
}

TEST_F(TcpSourceTest, HostNameTriesEveryAddress) {
    // "localhost" may resolve to ::1 first, where nothing listens; 127.0.0.1 must still be reached.
    Receiver rx;
    auto src = start("localhost", rx.port());
    ASSERT_TRUE(rx.accept());
    rx.send("x\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 1));
    EXPECT_EQ(got[0], "x");
    EXPECT_TRUE(capture->waitFor("TCP localhost:" + std::to_string(rx.port()) + ": connected"));
    stopAndJoin(*src);
}

TEST_F(TcpSourceTest, UnknownHostIsACannotConnect) {
    auto src = start("no-such-host.invalid", 2000);
    ASSERT_TRUE(capture->waitForPrefix("TCP no-such-host.invalid:2000: cannot connect: "));
    EXPECT_TRUE(src->lastError().has_value());
    stopAndJoin(*src);
}

TEST_F(TcpSourceTest, OverlongLineIsDroppedAndTheConnectionKept) {
    Receiver rx;
    auto src = start("127.0.0.1", rx.port());
    const std::string name = "TCP 127.0.0.1:" + std::to_string(rx.port());
    ASSERT_TRUE(rx.accept());
    rx.send("before\n");
    rx.send(std::string(LineFramer::kMaxLineBytes + 4096, 'x'));
    rx.send("tail of the long line\nafter\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 2));
    EXPECT_EQ(got, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(src->droppedOverlong.load(), 1u);
    EXPECT_EQ(src->counts.dropped.load(), 1u);
    EXPECT_EQ(src->counts.received.load(), 3u);
    EXPECT_EQ(capture->count(name + ": dropped a line longer than 1048576 bytes"), 1u);
    EXPECT_TRUE(src->connected.load());
    EXPECT_EQ(capture->countStartingWith(name + ": connection lost"), 0u);
    stopAndJoin(*src);
}

// One undecodable byte used to end the connection, lose what had been read after it and wait
// before reconnecting. Only its line is dropped now, and counted.
TEST_F(TcpSourceTest, LineThatDoesNotDecodeIsDroppedAndTheConnectionKept) {
    Receiver rx;
    auto src = start("127.0.0.1", rx.port());
    const std::string name = "TCP 127.0.0.1:" + std::to_string(rx.port());
    ASSERT_TRUE(rx.accept());
    rx.send("good \xc3\xa9\nbad \xff line\nnext line\r\ncut \xe2\x82\nlast\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 3)) << capture->dump();
    EXPECT_EQ(got, (std::vector<std::string>{"good \xc3\xa9", "next line", "last"}));
    EXPECT_EQ(capture->count(
                  name + ": dropped a line that is not valid UTF-8: 'utf-8' codec can't decode byte 0xff in "
                         "position 4: invalid start byte"),
              1u)
        << capture->dump();
    EXPECT_EQ(capture->count(
                  name + ": dropped a line that is not valid UTF-8: 'utf-8' codec can't decode byte 0xe2 in "
                         "position 4: unexpected end of data"),
              1u)
        << capture->dump();
    EXPECT_EQ(src->counts.received.load(), 5u);
    EXPECT_EQ(src->counts.dropped.load(), 2u);
    // The same connection goes on: no loss, no reconnection, and a later line still arrives.
    rx.send("later\n");
    ASSERT_TRUE(waitForLines(queue, got, 4));
    EXPECT_EQ(got.back(), "later");
    EXPECT_TRUE(src->connected.load());
    EXPECT_EQ(capture->countStartingWith(name + ": connection lost"), 0u);
    stopAndJoin(*src);
}

TEST_F(TcpSourceTest, AFloodOfBadLinesIsCountedInFullAndLoggedAFewTimes) {
    Receiver rx;
    auto src = start("127.0.0.1", rx.port());
    const std::string name = "TCP 127.0.0.1:" + std::to_string(rx.port());
    ASSERT_TRUE(rx.accept());
    std::string flood;
    for (int i = 0; i < 1000; ++i) flood += "#A:\xff" + std::to_string(i) + "\n";
    rx.send(flood + "good\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 1));
    EXPECT_EQ(got, std::vector<std::string>{"good"});
    EXPECT_EQ(src->counts.dropped.load(), 1000u);
    EXPECT_EQ(src->counts.received.load(), 1001u);
    EXPECT_EQ(capture->countStartingWith(name + ": dropped a line"),
              static_cast<std::size_t>(LogRateLimit::kBurst));
    stopAndJoin(*src);
}

TEST_F(TcpSourceTest, FullQueueHoldsTheReaderUntilThereIsRoomAndStopStillEndsItAtOnce) {
    LineQueue small(2);
    Receiver rx;
    TcpSource src(TcpConfiguration{"127.0.0.1", rx.port()}, running, small);
    src.startThread();
    ASSERT_TRUE(rx.accept());
    rx.send("1\n2\n3\n4\n5\n");
    // Two lines fill the queue; the reader holds the third until there is room.
    ASSERT_TRUE(waitUntil([&] { return src.counts.received.load() == 3; }));
    EXPECT_EQ(small.size(), 2u);
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(small, got, 5));
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(src.counts.received.load(), 5u);
    EXPECT_EQ(src.counts.dropped.load(), 0u);
    EXPECT_EQ(capture->count("TCP queue full, dropping line"), 0u);
    EXPECT_TRUE(src.connected.load());

    // Full again, with the reader waiting for room: a stop must not wait for the queue to drain.
    rx.send("6\n7\n8\n");
    ASSERT_TRUE(waitUntil([&] { return src.counts.received.load() == 8; }));
    auto t0 = std::chrono::steady_clock::now();
    stopAndJoin(src);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_TRUE(rx.peerClosed(5s));
}

TEST_F(TcpSourceTest, ABurstFarLargerThanTheQueueArrivesWhole) {
    // A receiver that sends its backlog at once after a connect, into a queue nobody empties for a
    // while: TCP flow control must hold the receiver back instead of lines being thrown away.
    constexpr int kLines = 20'000;
    LineQueue small(64);
    Receiver rx;
    TcpSource src(TcpConfiguration{"127.0.0.1", rx.port()}, running, small);
    src.startThread();
    ASSERT_TRUE(rx.accept());
    std::string burst;
    for (int i = 0; i < kLines; ++i) burst += "#A:line " + std::to_string(i) + "\n";
    std::thread sender([&] { rx.send(burst); });
    ASSERT_TRUE(waitUntil([&] { return small.size() == small.capacity(); }));
    std::this_thread::sleep_for(200ms);
    std::vector<std::string> got = testing::takeLines(small, kLines);
    sender.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], "#A:line " + std::to_string(i));
    EXPECT_EQ(src.counts.received.load(), static_cast<std::uint64_t>(kLines));
    EXPECT_EQ(src.counts.dropped.load(), 0u);
    stopAndJoin(src);
}

TEST_F(TcpSourceTest, DestroyingARunningSourceDoesNotHang) {
    // Without the store's stop: the destructor alone must end the reader.
    Receiver rx;
    auto src = start("127.0.0.1", rx.port());
    ASSERT_TRUE(rx.accept());
    src.reset();
    EXPECT_TRUE(rx.peerClosed(5s));
    expectNoLeaks();
}

}  // namespace
}  // namespace tarvelo
