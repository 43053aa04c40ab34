// The serial source against a real pty pair made by socat: the test writes into one end, the source
// reads the other. Ending socat unplugs the "receiver", starting it again plugs it back in.
#include "sources/serial_source.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "source_test_support.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PtyPair;
using testing::ScopedCapture;
using testing::TempDir;
using testing::waitForLines;
using testing::waitUntil;

class SerialSourceTest : public ::testing::Test {
  protected:
    std::unique_ptr<SerialSource> start(const std::string& port, long long baud = 115200) {
        auto p = std::make_unique<SerialSource>(SerialConfiguration{port, baud}, running, queue);
        p->startThread();
        return p;
    }
    // This source has no stop of its own, so the cleared flag is what ends the reader. Clearing it
    // must come before join(), which would otherwise wait for a thread still told to run.
    void stopAndJoin(SerialSource& p) {
        running.clear();
        EXPECT_FALSE(p.hasStop());
        p.join();
    }

    // Sources are locals of the tests, so they are destroyed before the flag and queue they work
    // with.
    TempDir dir;
    RunningFlag running;
    LineQueue queue;
    ScopedCapture capture;
};

// Bytes that were not UTF-8 used to become U+FFFD and their line was passed on; a lone CR did not
// end a line. Serial lines now follow the rules of every other transport.
TEST_F(SerialSourceTest, ReadsLinesAndDropsBadOnes) {
    PtyPair pty(dir);
    const int fdsBefore = testing::openFdCount();
    const int threadsBefore = testing::threadCount();
    auto src = start(pty.port(), 9600);
    const std::string name = "Serial " + pty.port() + " @ 9600";
    EXPECT_EQ(src->displayName(), name);
    EXPECT_EQ(capture->count("QuorvaneProvider serial started on " + pty.port() + " @ 9600"), 1u);
    ASSERT_TRUE(capture->waitFor(name + ": connected")) << capture->dump();
    pty.write("#A:one\r\n  two \t\nthree\rfour\nbad \xff byte\n\xe2\x82\nlast\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 5));
    EXPECT_EQ(got, (std::vector<std::string>{"#A:one", "two", "three", "four", "last"}));
    EXPECT_EQ(src->counts.received.load(), 7u);
    EXPECT_EQ(src->counts.dropped.load(), 2u);
    EXPECT_EQ(capture->countStartingWith(name + ": dropped a line that is not valid UTF-8: "), 2u)
        << capture->dump();
    EXPECT_TRUE(src->connected.load());
    EXPECT_FALSE(std::isnan(src->lastSuccessTime.load()));
    // Stop: the reader ends well within the 2 s read time-out, silently, and closes the port.
    const auto logged = capture->countStartingWith(name);
    auto t0 = std::chrono::steady_clock::now();
    stopAndJoin(*src);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
    EXPECT_EQ(capture->countStartingWith(name), logged);
    EXPECT_FALSE(src->connected.load());
    src.reset();
    EXPECT_EQ(testing::openFdCount(), fdsBefore);
    EXPECT_TRUE(waitUntil([&] { return testing::threadCount() == threadsBefore; }, 10s));
}

TEST_F(SerialSourceTest, APauseOfMoreThanTheReadTimeOutSplitsALine) {
    PtyPair pty(dir);
    auto src = start(pty.port());
    ASSERT_TRUE(capture->waitForPrefix("Serial " + pty.port() + " @ 115200: connected"));
    // Without a \n, this part comes out only once the read time-out has passed. Waiting for it
    // before sending "st\n" guarantees the pause; sent together, the two would form one line.
    pty.write("#A:fir");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 1, 20s));
    pty.write("st\n");
    ASSERT_TRUE(waitForLines(queue, got, 2));
    EXPECT_EQ(got, (std::vector<std::string>{"#A:fir", "st"}));
    stopAndJoin(*src);
}

TEST_F(SerialSourceTest, UnplugIsLostAndReplugIsRestored) {
    PtyPair pty(dir);
    auto src = start(pty.port());
    const std::string name = "Serial " + pty.port() + " @ 115200";
    ASSERT_TRUE(capture->waitFor(name + ": connected"));
    pty.write("before\n");
    std::vector<std::string> got;
    // The line must have arrived before the unplug, or it could be lost with the connection.
    ASSERT_TRUE(waitForLines(queue, got, 1));
    pty.unplug();
    ASSERT_TRUE(capture->waitForPrefix(name + ": connection lost: ")) << capture->dump();
    EXPECT_FALSE(src->connected.load());
    EXPECT_TRUE(src->lastError().has_value());
    // While unplugged the port is missing: a changed reason, logged at once.
    ASSERT_TRUE(capture->waitForPrefix(name + ": still not connected after ", 30s)) << capture->dump();
    pty.plugIn();
    ASSERT_TRUE(capture->waitForPrefix(name + ": connection restored after ", 30s)) << capture->dump();
    EXPECT_TRUE(src->connected.load());
    pty.write("after\n");
    // The number is the total in got, not the number of new lines: "before" is already there, so 2
    // waits for one more.
    ASSERT_TRUE(waitForLines(queue, got, 2));
    EXPECT_EQ(got.back(), "after");
    stopAndJoin(*src);
}

TEST_F(SerialSourceTest, FullQueueDropsWithAWarningAndCountsTheDrops) {
    // A serial line cannot be held back: what does not fit is dropped, warned about and counted.
    PtyPair pty(dir);
    // Declared before the source, so that the queue outlives the reader that pushes into it.
    LineQueue small(2);
    SerialSource src(SerialConfiguration{pty.port(), 115200}, running, small);
    src.startThread();
    ASSERT_TRUE(capture->waitForPrefix("Serial " + pty.port() + " @ 115200: connected"));
    pty.write("1\n2\n3\n4\n5\n");
    ASSERT_TRUE(waitUntil([&] { return src.counts.received.load() == 5 && src.counts.dropped.load() == 3; }))
        << src.counts.received.load() << " received, " << src.counts.dropped.load() << " dropped";
    EXPECT_EQ(capture->count("Serial queue full, dropping line"), 3u);
    EXPECT_EQ(capture->levelOf("Serial queue full, dropping line"), LogLevel::Warning);
    // The lines already queued stay; it is the newcomers that are lost.
    EXPECT_EQ(testing::drain(small), (std::vector<std::string>{"1", "2"}));
    // Room again: lines pass, the count stays.
    pty.write("6\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(small, got, 1));
    EXPECT_EQ(got, std::vector<std::string>{"6"});
    EXPECT_EQ(src.counts.dropped.load(), 3u);
    running.clear();
    src.join();
}

TEST_F(SerialSourceTest, MissingPortCannotConnectOnce) {
    const std::string port = dir / "ttyNONE";
    auto src = start(port);
    const std::string name = "Serial " + port + " @ 115200";
    ASSERT_TRUE(capture->waitForPrefix(name + ": cannot connect: "));
    EXPECT_EQ(capture->levelOf(capture->messages(name).front()), LogLevel::Error);
    EXPECT_FALSE(src->connected.load());
    stopAndJoin(*src);
    // Counted after the join, when the reader can log no more. The "started on" message begins
    // differently and is not included.
    EXPECT_EQ(capture->countStartingWith(name), 1u);
}

}  // namespace
}  // namespace tarvelo
