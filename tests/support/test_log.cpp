// The logging pipeline: thresholds, console queues under a flood, drop reports, log files and switches.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>

#include "support/clock.h"
#include "support/log.h"
#include "support/paths.h"
#include "tests/support/subprocess.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Bounds each wait on another thread, so a lost line fails the test instead of hanging it. A
// passing test returns as soon as its condition holds.
constexpr auto kWait = 60s;  // generous: the machine is shared and may be slow

// Counts how often its text is built, to prove a message below the threshold is never made.
struct Costly {
    // Static because a test has no other way to reach the formatter below, and atomic because
    // formatting may run on any thread. The count outlives a test, so a test sets it to zero
    // before relying on it.
    static inline std::atomic<int> built{0};
};

}  // namespace
}  // namespace tarvelo

// A specialization has to stand in a namespace that encloses fmt, which is why tarvelo is closed
// above and opened again below.
template <>
struct fmt::printf_formatter<tarvelo::Costly> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <typename FormatContext>
    auto format(const tarvelo::Costly&, FormatContext& ctx) const {
        // Counted at the moment of formatting, so merely passing a Costly as an argument leaves
        // the count alone.
        ++tarvelo::Costly::built;
        return fmt::format_to(ctx.out(), "costly");
    }
};

namespace tarvelo {
namespace {

// A console that the test can hold shut: the writer blocks inside the write until released.
class Console {
  public:
    // The entry is counted before the wait, so a test can tell that the writer is stuck in here.
    // The line is recorded after the console opens: lines_ holds finished writes, while entered_
    // also counts a blocked one. Waiting gives up the mutex, so hold(), release() and lines() can
    // run meanwhile.
    void write(std::string_view line) {
        std::unique_lock lk(m_);
        ++entered_;
        cv_.notify_all();
        cv_.wait(lk, [this] { return open_; });
        lines_.emplace_back(line);
        cv_.notify_all();
    }
    // Stops writes that have not passed the wait yet. One that has passed it keeps the mutex until
    // its line is recorded, so it cannot be caught halfway.
    void hold() {
        std::lock_guard lk(m_);
        open_ = false;
    }
    void release() {
        std::lock_guard lk(m_);
        open_ = true;
        cv_.notify_all();
    }
    // The count runs from the console's construction, not from the last hold(), so a second hold
    // must wait for the writes so far plus one. Gives false once kWait is over.
    bool waitEntered(int n) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, kWait, [&] { return entered_ >= n; });
    }
    // Waits until a written line contains `text`.
    bool waitForLine(const std::string& text) {
        // The whole history is searched on each wake-up, so a line written before the call counts
        // too.
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, kWait, [&] {
            for (auto& l : lines_)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }
    std::vector<std::string> lines() {
        std::lock_guard lk(m_);
        return lines_;
    }
    // Works on the copy that lines() takes under the lock, so the writer is not held up while the
    // text is cut.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (auto& l : lines()) out.push_back(messageOf(l));
        return out;
    }
    // Cuts off the time and the level by skipping two " - " separators. In "2023-11-14
    // 22:13:20,123 - WARNING - hello 5" they sit at 23 and 33, so the message starts at 36; a
    // later " - " belongs to the message. Text without separators, such as "earlier run", comes
    // back whole.
    static std::string messageOf(const std::string& line) {
        auto pos = line.find(" - ", line.find(" - ") + 3);
        std::string m = pos == std::string::npos ? line : line.substr(pos + 3);
        if (!m.empty() && m.back() == '\n') m.pop_back();
        return m;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    int entered_ = 0;
    std::vector<std::string> lines_;
};

// A file that cannot be opened gives an empty list, not an error. The newlines are dropped, so the
// result does not show whether the last line was finished.
std::vector<std::string> fileLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> fileMessages(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (auto& l : fileLines(p)) out.push_back(Console::messageOf(l));
    return out;
}

// Members are destroyed in reverse order, so the pipeline goes before the console, clock and
// directory that its options refer to. Keep it declared last.
class LogPipelineTest : public ::testing::Test {
  protected:
    // The callbacks capture the fixture and the clock is passed by address, so a pipeline built
    // from these options must not outlive the fixture. Tests that need another console or path
    // change the result before building their own pipeline.
    LogPipelineOptions options() {
        LogPipelineOptions o;
        o.consoleWrite = [this](std::string_view line) { console.write(line); };
        o.logPath = [this](const std::string& name) {
            // Looked up anew on each call, so a test can change the answer while a pipeline is
            // running.
            return logDir.load() ? *logDir.load() / name : dir / name;
        };
        o.clock = &clock;
        return o;
    }
    // A failed ASSERT can leave a test with the console still held. Opening it first keeps the
    // writer from being stuck in write() while the pipeline is taken down.
    void TearDown() override {
        console.release();
        pipeline.reset();
    }
    // The fixture keeps ownership, and the reference is good until TearDown or the next call.
    LogPipeline& make() {
        pipeline = std::make_unique<LogPipeline>(options());
        return *pipeline;
    }

    TempDir dir;
    // Null means dir. The path pointed at belongs to the test, which must set this back to null
    // before that path goes away.
    std::atomic<const std::filesystem::path*> logDir{nullptr};
    ManualClock clock;
    Console console;
    std::unique_ptr<LogPipeline> pipeline;
};

TEST_F(LogPipelineTest, LineFormatIsLocalTimeWithMillisecondsLevelAndMessage) {
    const char* saved = std::getenv("TZ");
    // Copied, because the pointer from getenv may no longer be valid after setenv. The optional
    // keeps an unset variable apart from an empty one, so the right state can be restored.
    const std::optional<std::string> savedTz = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TZ", "UTC0", 1);  // POSIX forms: no time zone database needed
    // Makes the C library read TZ again; a conversion to local time is not bound to notice the
    // change by itself.
    tzset();
    LogEntry r{LogLevel::Warning,
               std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)), "hello 5"};
    EXPECT_EQ(formatLogLine(r), "2023-11-14 22:13:20,123 - WARNING - hello 5");
    // 7 ms must come out as ",007": without the padding it would read as 700 ms.
    r.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000007));
    r.level = LogLevel::Error;
    EXPECT_EQ(formatLogLine(r), "2023-11-14 22:13:20,007 - ERROR - hello 5");
    // POSIX counts the offset westwards, so "CET-1" is one hour ahead of UTC and 22:13:20 becomes
    // 23:13:20.
    setenv("TZ", "CET-1", 1);
    tzset();
    r.level = LogLevel::Info;
    EXPECT_EQ(formatLogLine(r), "2023-11-14 23:13:20,007 - INFO - hello 5");
    // The environment is shared by all tests in the process, so the zone must not leak into the
    // next one.
    if (savedTz)
        setenv("TZ", savedTz->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(LogPipelineTest, TemplatesArePrintfStyle) {
    auto& p = make();
    p.events().warning("Lost %s after %d tries, %.0f s", std::string("TCP 127.0.0.1:2000"), 3, 12.6);
    ASSERT_TRUE(p.flushConsole(kWait));
    ASSERT_EQ(console.lines().size(), 1u);
    // The console line ends in a newline, which formatLogLine() alone does not add. The figure
    // 12.6 printed with %.0f is rounded to 13.
    EXPECT_TRUE(std::regex_match(console.lines()[0],
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - WARNING - )"
                                            R"(Lost TCP 127\.0\.0\.1:2000 after 3 tries, 13 s\n)")))
        << console.lines()[0];
}

TEST_F(LogPipelineTest, WithAllSwitchesOffTrafficMessagesAreNeverBuilt) {
    auto& p = make();
    EXPECT_FALSE(p.traffic().isEnabledFor(LogLevel::Info));
    EXPECT_TRUE(p.traffic().isEnabledFor(LogLevel::Warning));
    // Left-over counts from another test would spoil the comparison with zero.
    Costly::built = 0;
    for (int i = 0; i < 100; ++i) p.traffic().info("%s %d", Costly{}, i);
    EXPECT_EQ(Costly::built, 0);
    EXPECT_EQ(p.pendingTraffic(), 0u);
    // An event that does get through shows that the console works, so the absence of traffic lines
    // means something.
    p.events().info("marker");
    ASSERT_TRUE(p.flushConsole(kWait));
    EXPECT_EQ(console.messages(), std::vector<std::string>{"marker"});
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    p.enableConsoleTraffic();
    p.traffic().info("%s", Costly{});
    // Checked without a flush, so the text has to be built inside the logging call, on the
    // caller's thread, and not later by the writer.
    EXPECT_EQ(Costly::built, 1);
    p.disableConsoleTraffic();
    EXPECT_FALSE(p.traffic().isEnabledFor(LogLevel::Info));
    // The count staying at 1 shows that switching off raises the threshold again, not just that
    // the console ignores the line.
    p.traffic().info("%s", Costly{});
    EXPECT_EQ(Costly::built, 1);
}

TEST_F(LogPipelineTest, ConsoleTrafficPrintsOnTheConsoleAndCreatesNoFile) {
    auto& p = make();
    p.enableConsoleTraffic();
    EXPECT_TRUE(p.traffic().isEnabledFor(LogLevel::Info));
    p.traffic().info("decoded %s", "4CA123");
    p.events().info("event");
    ASSERT_TRUE(p.flushConsole(kWait));
    auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    std::regex format(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO - .*\n)");
    for (auto& l : lines) EXPECT_TRUE(std::regex_match(l, format)) << l;
    auto messages = console.messages();
    // Sorted because the order is open: the event may overtake the traffic line if the writer has
    // not taken that line yet.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"decoded 4CA123", "event"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(LogPipelineTest, TrafficLogAloneWritesTheFileAndKeepsTheConsoleToEvents) {
    auto& p = make();
    p.enableTrafficLog();
    EXPECT_TRUE(p.traffic().isEnabledFor(LogLevel::Info));
    p.traffic().info("frame %d", 1);
    p.events().info("event %d", 1);
    p.traffic().info("frame %d", 2);
    ASSERT_TRUE(p.flushConsole(kWait));
    // The open threshold lets traffic through to the file, yet the console must still show the
    // event alone.
    EXPECT_EQ(console.messages(), std::vector<std::string>{"event 1"});
    EXPECT_EQ(fileMessages(dir / "traffic.log"), (std::vector<std::string>{"frame 1", "frame 2"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "debug.log"));
    // Traffic never reaches the event log's file either.
    p.enableDebugLog();
    p.traffic().info("frame %d", 3);
    p.events().info("event %d", 2);
    // Read straight after the call with no flush: a file line has to be readable when the logging
    // call returns.
    EXPECT_EQ(fileMessages(dir / "debug.log"), std::vector<std::string>{"event 2"});
    p.disableTrafficLog();
    EXPECT_FALSE(p.traffic().isEnabledFor(LogLevel::Info));
}

TEST_F(LogPipelineTest, FloodDropsWhatTheQueueCannotHoldAndTheFileGetsEveryLine) {
    auto& p = make();
    p.enableConsoleTraffic();
    p.enableTrafficLog();
    console.hold();
    p.traffic().info("frame %d", 0);
    // Needed for exact counts below. Until the writer has taken frame 0, that frame would fill a
    // place in the queue and one more line would be dropped.
    ASSERT_TRUE(console.waitEntered(1));  // the writer now sits in the console with frame 0

    const int flood = 20000;
    for (int i = 1; i <= flood; ++i) p.traffic().info("frame %d", i);
    // The extra one is frame 0, which still counts as pending while it is being written. Frames 1
    // to kLogQueueSize fill the queue and the rest of the 20000 are dropped.
    EXPECT_EQ(p.pendingTraffic(), kLogQueueSize + 1);
    EXPECT_EQ(p.dropped(), static_cast<std::uint64_t>(flood) - kLogQueueSize);
    // The event queue is apart: events still get in.
    for (int i = 0; i < 5; ++i) p.events().info("event %d", i);
    EXPECT_EQ(p.pendingEvents(), 5u);
    EXPECT_EQ(p.dropped(), static_cast<std::uint64_t>(flood) - kLogQueueSize);

    // The console is still held here, so the file must not depend on the console's progress. It
    // has 20001 lines, frame 0 included.
    auto file = fileMessages(dir / "traffic.log");
    ASSERT_EQ(file.size(), static_cast<std::size_t>(flood) + 1);
    for (int i = 0; i <= flood; ++i) ASSERT_EQ(file[i], "frame " + std::to_string(i));

    console.release();
    ASSERT_TRUE(p.flushConsole(kWait));
    auto messages = console.messages();
    // Frame 0, a full queue of traffic and the five events.
    ASSERT_EQ(messages.size(), kLogQueueSize + 1 + 5);
    // The oldest lines are the ones kept.
    EXPECT_EQ(messages.back(), "frame " + std::to_string(kLogQueueSize));
    // The manual clock has not moved, so no report is due in spite of the drops.
    for (auto& m : messages) EXPECT_EQ(m.find("Console too slow"), std::string::npos);
}

TEST_F(LogPipelineTest, DropReportComesAfterTheIntervalWithTheCountSinceTheLastReport) {
    auto& p = make();
    p.enableDebugLog();
    p.enableConsoleTraffic();
    console.hold();
    p.traffic().info("first");
    ASSERT_TRUE(console.waitEntered(1));
    // With "first" inside the console, the queue takes kLogQueueSize frames and the last 250 are
    // dropped.
    for (std::size_t i = 0; i < kLogQueueSize + 250; ++i) p.traffic().info("frame %d", i);
    ASSERT_EQ(p.dropped(), 250u);
    console.release();
    ASSERT_TRUE(p.flushConsole(kWait));
    // Less than the interval since the writer started: no report yet.
    clock.advance(kDropReportInterval - 0.5);
    // Gives the writer a reason to run at the new time. Without a line to write, the missing
    // report could just mean that it had not looked at the clock yet.
    p.events().info("sync");
    ASSERT_TRUE(console.waitForLine("sync"));
    ASSERT_TRUE(p.flushConsole(kWait));
    for (auto& m : console.messages()) ASSERT_EQ(m.find("Console too slow"), std::string::npos);

    // This reaches the interval exactly, and no line is logged afterwards: the writer has to
    // notice by itself that the report is due.
    clock.advance(0.5);
    ASSERT_TRUE(console.waitForLine("Console too slow, skipped 250 log lines (data was not delayed)"));
    auto lines = console.lines();
    EXPECT_NE(lines.back().find(" - WARNING - Console too slow"), std::string::npos);

    // Drops after a report are summed into the next one, which waits for the interval again.
    console.hold();
    p.traffic().info("second");
    // Every earlier write has finished and left one line, so the next entry is the number of lines
    // plus one.
    ASSERT_TRUE(console.waitEntered(static_cast<int>(lines.size()) + 1));
    for (std::size_t i = 0; i < kLogQueueSize + 7; ++i) p.traffic().info("frame %d", i);
    for (int i = 0; i < 3; ++i) p.traffic().info("more %d", i);
    // The total is not reset by a report: 250 from before, 7 from the first loop and 3 from the
    // second. The next report must name just the 10 new ones.
    ASSERT_EQ(p.dropped(), 260u);
    console.release();
    ASSERT_TRUE(p.flushConsole(kWait));
    clock.advance(kDropReportInterval);
    ASSERT_TRUE(console.waitForLine("Console too slow, skipped 10 log lines (data was not delayed)"));
    // The report is about the console: it stays out of debug.log.
    for (auto& m : fileMessages(dir / "debug.log")) EXPECT_EQ(m.find("Console too slow"), std::string::npos);
}

TEST_F(LogPipelineTest, EventsAreWrittenBeforeWaitingTraffic) {
    auto& p = make();
    p.enableConsoleTraffic();
    console.hold();
    p.traffic().info("t0");
    // Pins t0 in the console, so that the other eight lines are all waiting when the writer
    // chooses the next one. Otherwise some traffic could go out before the events are logged.
    ASSERT_TRUE(console.waitEntered(1));
    for (int i = 1; i <= 5; ++i) p.traffic().info("t%d", i);
    for (int i = 1; i <= 3; ++i) p.events().warning("e%d", i);
    console.release();
    ASSERT_TRUE(p.flushConsole(kWait));
    EXPECT_EQ(console.messages(),
              (std::vector<std::string>{"t0", "e1", "e2", "e3", "t1", "t2", "t3", "t4", "t5"}));
}

TEST_F(LogPipelineTest, FlushWaitsForTheConsoleButNotLongerThanItsLimit) {
    auto& p = make();
    console.hold();
    p.events().info("stuck");
    ASSERT_TRUE(console.waitEntered(1));
    p.events().info("behind");
    auto start = std::chrono::steady_clock::now();
    // The limit runs in real time; the manual clock stands still during this test.
    EXPECT_FALSE(p.flushConsole(300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The line stuck in the console counts as pending along with the one behind it, so a flush
    // cannot report success while a write is under way.
    EXPECT_EQ(p.pendingEvents(), 2u);
    console.release();
    EXPECT_TRUE(p.flushConsole(kWait));
    EXPECT_EQ(console.messages(), (std::vector<std::string>{"stuck", "behind"}));
}

TEST_F(LogPipelineTest, AFailingConsoleLosesTheLineAndGoesOn) {
    LogPipelineOptions o = options();
    // Declared before the pipeline, as is the mutex, so that both are still there when the
    // pipeline and its writer are taken down.
    std::vector<std::string> written;
    std::mutex m;
    o.consoleWrite = [&](std::string_view line) {
        // Thrown into the code that called the console. If it escaped from the writer's thread it
        // would end the whole process, and if the line stayed pending the flush below would time
        // out.
        if (line.find("bad") != std::string_view::npos) throw std::runtime_error("console gone");
        std::lock_guard lk(m);
        written.emplace_back(Console::messageOf(std::string(line)));
    };
    LogPipeline p(o);
    p.events().info("good 1");
    p.events().info("bad");
    p.events().info("good 2");
    ASSERT_TRUE(p.flushConsole(kWait));
    std::lock_guard lk(m);
    EXPECT_EQ(written, (std::vector<std::string>{"good 1", "good 2"}));
}

TEST_F(LogPipelineTest, SwitchingOffAndOnAppendsToTheSameFileOpenedOnce) {
    {
        std::ofstream existing(dir / "debug.log");
        // Stands for a file left by an earlier run: the switch must append to it, not empty it.
        existing << "earlier run\n";
    }
    auto& p = make();
    p.enableDebugLog();
    p.events().info("a");
    p.disableDebugLog();
    p.events().info("b");
    // The location is fixed at the first switch-on, even if the rule would now give another.
    TempDir other;
    const std::filesystem::path otherPath = other.path();
    // From here the path rule answers with the other directory, so "c" landing in the first file
    // shows that the rule's new answer is not used.
    logDir = &otherPath;
    p.enableDebugLog();
    p.events().info("c");
    // Were the file attached a second time, "d" would appear twice.
    p.enableDebugLog();  // already on: nothing happens
    p.events().info("d");
    EXPECT_EQ(fileMessages(dir / "debug.log"), (std::vector<std::string>{"earlier run", "a", "c", "d"}));
    EXPECT_FALSE(std::filesystem::exists(other / "debug.log"));
    // otherPath ends with this test body, while the pipeline lives on until TearDown.
    logDir = nullptr;
}

TEST_F(LogPipelineTest, AFileThatCannotBeOpenedFailsTheSwitchWhichStaysOffAndCanBeRetried) {
    // A directory where the file should be: fails for root too.
    std::filesystem::create_directory(dir / "debug.log");
    auto& p = make();
    try {
        p.enableDebugLog();
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        // Opening a directory for writing gives EISDIR whatever the user's rights, where a
        // permission bit would not stop root.
        EXPECT_EQ(e.code().value(), EISDIR);
        EXPECT_NE(std::string(e.what()).find((dir / "debug.log").string()), std::string::npos);
    }
    EXPECT_FALSE(p.settings().at("saveDebugLog"));
    p.events().info("not in a file");

    // applyLogSettings stops at the failing switch: the ones after it are left alone.
    EXPECT_THROW(p.applySettings({{"saveDebugLog", true}, {"consoleTraffic", true}}), std::system_error);
    EXPECT_EQ(p.settings(),
              (std::map<std::string, bool>{
                  {"saveDebugLog", false}, {"saveTrafficLog", false}, {"consoleTraffic", false}}));
    EXPECT_FALSE(p.traffic().isEnabledFor(LogLevel::Info));

    // Removes the empty directory, so the same switch can now succeed without a new pipeline.
    std::filesystem::remove(dir / "debug.log");
    p.enableDebugLog();
    EXPECT_TRUE(p.settings().at("saveDebugLog"));
    p.events().info("in the file");
    EXPECT_EQ(fileMessages(dir / "debug.log"), std::vector<std::string>{"in the file"});

    std::filesystem::create_directory(dir / "traffic.log");
    EXPECT_THROW(p.enableTrafficLog(), std::system_error);
    EXPECT_FALSE(p.settings().at("saveTrafficLog"));
    // The threshold must open after the file does; otherwise traffic messages would be built with
    // nowhere to go.
    EXPECT_FALSE(p.traffic().isEnabledFor(LogLevel::Info));
}

TEST_F(LogPipelineTest, AFailingFileWriteNeverReachesTheCallerAndIsReportedOnce) {
    LogPipelineOptions o = options();
    // On Linux /dev/full opens normally but fails writes for lack of space, so the switch succeeds
    // and the trouble starts with the lines.
    o.logPath = [](const std::string&) { return std::filesystem::path("/dev/full"); };
    LogPipeline p(o);
    p.enableDebugLog();
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(p.events().info("line %d", i));
    ASSERT_TRUE(p.flushConsole(kWait));
    int reports = 0;
    for (auto& m : console.messages())
        if (m.find("Could not write to /dev/full") != std::string::npos) ++reports;
    EXPECT_EQ(reports, 1);
    // The three lines and one report: a failing file costs the console nothing.
    EXPECT_EQ(console.messages().size(), 4u);
}

TEST_F(LogPipelineTest, ApplySettingsChangesOnlyTheNamedSwitches) {
    auto& p = make();
    p.enableDebugLog();
    // The unknown name is passed over without an error and does not turn up in the result, and
    // saveDebugLog keeps its value because it is not named.
    auto result = p.applySettings({{"consoleTraffic", true}, {"noSuchSwitch", true}});
    EXPECT_EQ(result, (std::map<std::string, bool>{
                          {"saveDebugLog", true}, {"saveTrafficLog", false}, {"consoleTraffic", true}}));
    EXPECT_TRUE(p.traffic().isEnabledFor(LogLevel::Info));
    result = p.applySettings({{"saveDebugLog", false}, {"saveTrafficLog", true}, {"consoleTraffic", false}});
    EXPECT_EQ(result, (std::map<std::string, bool>{
                          {"saveDebugLog", false}, {"saveTrafficLog", true}, {"consoleTraffic", false}}));
    // Traffic stays enabled while either of its two outputs is on; here the file has taken over
    // from the console.
    EXPECT_TRUE(p.traffic().isEnabledFor(LogLevel::Info));
    EXPECT_EQ(p.applySettings({}), result);
}

TEST_F(LogPipelineTest, ManyThreadsLogWhileSwitchesChangeAndLinesNeverMix) {
    auto& p = make();
    std::atomic<bool> done{false};
    std::atomic<int> toggles{0};
    std::thread toggler([&] {
        for (int i = 0; !done; ++i) {
            // The three remainders run through different combinations: round 0 has the debug log
            // and the console on, round 1 just the traffic log.
            p.applySettings({{"saveDebugLog", i % 2 == 0},
                             {"saveTrafficLog", i % 3 != 0},
                             {"consoleTraffic", i % 5 == 0}});
            ++toggles;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([&, t] {
            // Log across many switch changes, however the threads are scheduled.
            for (int i = 0; i < 500 || toggles < 200; ++i) {
                p.traffic().info("thread %d frame %d %s", t, i, std::string(40, 'x'));
                p.events().info("thread %d event %d", t, i);
            }
        });
    for (auto& t : loggers) t.join();
    // Set after the loggers are joined, because they wait for 200 switch changes and would loop
    // for ever if the toggler stopped early.
    done = true;
    toggler.join();
    ASSERT_TRUE(p.flushConsole(kWait));
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO - thread \d (frame \d+ x{40}|event \d+))");
    std::size_t checked = 0;
    for (const char* name : {"debug.log", "traffic.log"})
        for (auto& l : fileLines(dir / name)) {
            // The whole line has to match, so two lines run together or one cut short both fail.
            ASSERT_TRUE(std::regex_match(l, line)) << l;
            ++checked;
        }
    // Guards against passing on empty files, where the loop above would check nothing.
    EXPECT_GT(checked, 0u);
}

TEST(ProgramLog, HasTheTwoLoggersAndStartsWithEverySwitchOff) {
    EXPECT_NE(&eventLog(), &trafficLog());
    // These are the process-wide loggers, not a fixture's pipeline, so a switch left on here would
    // be seen by other tests in the same process.
    EXPECT_EQ(logSettings(),
              (std::map<std::string, bool>{
                  {"saveDebugLog", false}, {"saveTrafficLog", false}, {"consoleTraffic", false}}));
    EXPECT_TRUE(eventLog().isEnabledFor(LogLevel::Info));
    EXPECT_FALSE(trafficLog().isEnabledFor(LogLevel::Info));
    enableConsoleTraffic();
    EXPECT_TRUE(trafficLog().isEnabledFor(LogLevel::Info));
    EXPECT_TRUE(logSettings().at("consoleTraffic"));
    disableConsoleTraffic();
    EXPECT_FALSE(trafficLog().isEnabledFor(LogLevel::Info));
    EXPECT_EQ(applyLogSettings({{"consoleTraffic", false}}), logSettings());
}

// The exit flush, in a real process: the probe logs and returns from main at once.
TEST(ProgramLog, ExitWaitsForTheConsoleToCatchUp) {
    testing::ProcessOptions o;
    o.argv = {LOG_EXIT_PROBE, "1000"};
    auto r = testing::runProcess(o);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    std::size_t lines = 0;
    // Moving one past each hit makes the search go on to the next one; the loop ends when find
    // gives npos.
    for (std::size_t pos = 0; (pos = r.err.find("probe frame", pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, 1000u);
    // Counting starts at 0, so 999 is the last of 1000, and its newline shows that the line was
    // not cut off at exit.
    EXPECT_NE(r.err.find("probe frame 999\n"), std::string::npos);
}

TEST(ProgramLog, ExitWaitsNoLongerThanTwoSecondsForAStuckConsole) {
    testing::ProcessOptions o;
    o.argv = {LOG_EXIT_PROBE, "4000", std::string(200, 'y')};
    o.readStderr = false;  // the pipe fills and the writer blocks
    auto r = testing::runProcess(o);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    // A little under two seconds, to allow for timing slack. The upper limit is wide because a
    // loaded machine may be slow, yet it still tells a bounded wait from an endless one.
    EXPECT_GE(r.elapsed, 1900ms);
    EXPECT_LT(r.elapsed, 30s);
}

}  // namespace
}  // namespace tarvelo
