// The pipe source against a real FIFO and a real growing file.
#include "sources/pipe_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "source_test_support.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using testing::ScopedCapture;
using testing::TempDir;
using testing::waitForLines;
using testing::waitUntil;

void append(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

class PipeSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fdsBefore = testing::openFdCount();
        threadsBefore = testing::threadCount();
    }
    std::unique_ptr<PipeSource> start(const std::string& path) {
        auto p = std::make_unique<PipeSource>(PipeConfiguration{path}, running, queue);
        p->startThread();
        return p;
    }
    void stopAndJoin(PipeSource& p) {
        running.clear();
        EXPECT_FALSE(p.hasStop());
        p.join();
    }
    void expectNoLeaks() {
        EXPECT_EQ(testing::openFdCount(), fdsBefore);
        EXPECT_TRUE(waitUntil([&] { return testing::threadCount() == threadsBefore; }, 10s));
    }

    TempDir dir;
    RunningFlag running;
    LineQueue queue;
    ScopedCapture capture;
    int fdsBefore = 0;
    int threadsBefore = 0;
};

TEST_F(PipeSourceTest, FollowsAGrowingFile) {
    const std::string path = dir / "receiver.log";
    append(path, "#A:one\r\n two \rthree\n");
    auto src = start(path);
    EXPECT_EQ(capture->count("QuorvaneProvider pipe started on " + path), 1u);
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 3));
    ASSERT_TRUE(capture->waitFor("Pipe " + path + ": connected"));
    EXPECT_TRUE(src->connected.load());
    append(path, "four\n");
    ASSERT_TRUE(waitForLines(queue, got, 4));
    // A line the writer has not finished goes out as far as it has come; its rest is a line of its own.
    append(path, "fi");
    ASSERT_TRUE(waitForLines(queue, got, 5));
    append(path, "ve\n");
    ASSERT_TRUE(waitForLines(queue, got, 6));
    EXPECT_EQ(got, (std::vector<std::string>{"#A:one", "two", "three", "four", "fi", "ve"}));
    EXPECT_FALSE(std::isnan(src->lastSuccessTime.load()));
    // Stopping while it waits at the end of the data: prompt, silent.
    const auto logged = capture->countStartingWith("Pipe " + path);
    auto t0 = std::chrono::steady_clock::now();
    stopAndJoin(*src);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(capture->countStartingWith("Pipe " + path), logged);
    src.reset();
    expectNoLeaks();
}

TEST_F(PipeSourceTest, MissingPathIsRetriedUntilItAppears) {
    const std::string path = dir / "later.fifo";
    auto src = start(path);
    ASSERT_TRUE(capture->waitFor("Pipe " + path + ": cannot connect: No such file or directory"));
    EXPECT_EQ(src->lastError(), "No such file or directory");
    EXPECT_FALSE(src->connected.load());
    append(path, "hello\n");
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 1, 30s));
    EXPECT_EQ(got[0], "hello");
    ASSERT_TRUE(capture->waitForPrefix("Pipe " + path + ": connection restored after "));
    EXPECT_EQ(capture->count("Pipe " + path + ": connected"), 0u);
    stopAndJoin(*src);
}

// A bad byte used to lose the connection and read the file again from its start every 5 s, never
// past the bad line. Now only that line is dropped, and the file is read once.
TEST_F(PipeSourceTest, BadLineCostsOnlyItselfAndTheFileIsReadOnce) {
    const std::string path = dir / "bad.txt";
    append(path, "good\nbad \xff here\nnext\n");
    auto src = start(path);
    const std::string name = "Pipe " + path;
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 2)) << capture->dump();
    EXPECT_EQ(capture->count(
                  name + ": dropped a line that is not valid UTF-8: 'utf-8' codec can't decode byte 0xff in "
                         "position 4: invalid start byte"),
              1u)
        << capture->dump();
    // Longer than the pause after which the file used to be opened again: nothing is read twice.
    std::this_thread::sleep_for(PipeSource::kRetryPause + 1s);
    append(path, "more\n");
    ASSERT_TRUE(waitForLines(queue, got, 3));
    std::this_thread::sleep_for(3 * PipeSource::kPollInterval);
    for (auto& l : testing::drain(queue)) got.push_back(l);
    EXPECT_EQ(got, (std::vector<std::string>{"good", "next", "more"}));
    EXPECT_EQ(src->counts.received.load(), 4u);
    EXPECT_EQ(src->counts.dropped.load(), 1u);
    EXPECT_TRUE(src->connected.load());
    EXPECT_EQ(capture->countStartingWith(name + ": connection lost"), 0u) << capture->dump();
    stopAndJoin(*src);
}

TEST_F(PipeSourceTest, FileIsReadFromItsStartAgainOnlyWhenCutOrReplaced) {
    const std::string path = dir / "receiver.log";
    append(path, "one\ntwo\n");
    auto src = start(path);
    const std::string name = "Pipe " + path;
    std::vector<std::string> got;
    ASSERT_TRUE(waitForLines(queue, got, 2));

    // Cut to nothing, as a log rotation by copying does: what is written next is read from the top.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    ASSERT_TRUE(capture->waitFor(name + ": the file was cut to 0 bytes; reading it again from its start"))
        << capture->dump();
    append(path, "three\n");
    ASSERT_TRUE(waitForLines(queue, got, 3));

    // Moved away and a new file made in its place: the old file is read to its end, then the new
    // one from its top, and nothing twice.
    append(path, "last line of the old file\n");
    ASSERT_EQ(::rename(path.c_str(), (path + ".1").c_str()), 0);
    append(path, "four\nfive\n");
    ASSERT_TRUE(capture->waitFor(name + ": the file was replaced; reading the new one from its start"))
        << capture->dump();
    ASSERT_TRUE(waitForLines(queue, got, 6)) << testing::joined(got);
    std::this_thread::sleep_for(3 * PipeSource::kPollInterval);
    for (auto& l : testing::drain(queue)) got.push_back(l);
    EXPECT_EQ(got,
              (std::vector<std::string>{"one", "two", "three", "last line of the old file", "four", "five"}));
    EXPECT_EQ(src->counts.received.load(), 6u);
    EXPECT_TRUE(src->connected.load());
    EXPECT_EQ(capture->countStartingWith(name + ": connection lost"), 0u);
    stopAndJoin(*src);
}

TEST_F(PipeSourceTest, ReadsANamedPipeAcrossWriters) {
    const std::string path = dir / "feed.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // No writer yet: the source must open it without blocking and be stoppable.
    auto src = start(path);
    ASSERT_TRUE(capture->waitFor("Pipe " + path + ": connected"));
    std::vector<std::string> got;
    for (const char* text : {"first\nsecond\n", "third\r\n"}) {
        int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::write(w, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
        ::close(w);
    }
    ASSERT_TRUE(waitForLines(queue, got, 3));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(src->connected.load());
    EXPECT_EQ(capture->countStartingWith("Pipe " + path + ": connection lost"), 0u);
    stopAndJoin(*src);
    src.reset();
    expectNoLeaks();
}

// A bad line used to close the pipe, so that the writer's next write failed with EPIPE.
TEST_F(PipeSourceTest, PipeStaysOpenForItsWriterAcrossABadLine) {
    const std::string path = dir / "feed.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto src = start(path);
    ASSERT_TRUE(capture->waitFor("Pipe " + path + ": connected"));
    // A write to a pipe without a reader would otherwise end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    auto writeAll = [&](const std::string& text) {
        return ::write(w, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    std::vector<std::string> got;
    ASSERT_TRUE(writeAll(std::string("first\nnul\0byte\nsecond\n", 22)));
    ASSERT_TRUE(waitForLines(queue, got, 2));
    ASSERT_TRUE(writeAll("third\n")) << std::strerror(errno);
    ASSERT_TRUE(waitForLines(queue, got, 3));
    ::close(w);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(src->counts.dropped.load(), 1u);
    EXPECT_EQ(capture->count("Pipe " + path + ": dropped a line holding a NUL byte at position 3"), 1u)
        << capture->dump();
    EXPECT_EQ(capture->countStartingWith("Pipe " + path + ": connection lost"), 0u);
    stopAndJoin(*src);
}

TEST_F(PipeSourceTest, FullQueueHoldsTheReaderSoThatAWholeFileArrives) {
    // A recorded file far larger than the queue, read while nobody empties the queue for a while.
    constexpr int kLines = 30'000;
    const std::string path = dir / "recording.txt";
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "#A:" + std::to_string(i) + ",recorded\n";
    append(path, text);
    LineQueue small(32);
    PipeSource src(PipeConfiguration{path}, running, small);
    src.startThread();
    ASSERT_TRUE(waitUntil([&] { return small.size() == small.capacity(); }));
    std::this_thread::sleep_for(200ms);
    std::vector<std::string> got = testing::takeLines(small, kLines);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], "#A:" + std::to_string(i) + ",recorded");
    EXPECT_EQ(src.counts.received.load(), static_cast<std::uint64_t>(kLines));
    EXPECT_EQ(src.counts.dropped.load(), 0u);
    EXPECT_EQ(capture->count("Pipe queue full, dropping line"), 0u);

    // Full again with the reader waiting for room: clearing the store's flag must end it (the store
    // wakes the queue after clearing it).
    std::string more;
    for (int i = 0; i < 40; ++i) more += "more " + std::to_string(i) + "\n";
    append(path, more);
    // The queue's 32 lines, and the one the reader holds.
    ASSERT_TRUE(waitUntil([&] { return src.counts.received.load() == kLines + 33u; }));
    EXPECT_EQ(small.size(), small.capacity());
    auto t0 = std::chrono::steady_clock::now();
    running.clear();
    small.wake();
    src.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

}  // namespace
}  // namespace tarvelo
