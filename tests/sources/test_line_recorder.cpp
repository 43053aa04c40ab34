// The recording of received lines: its line form read back exactly, a recording cut inside a line
// taken up again, the size limit and the rotation, lines from many threads, and the TCP source
// writing what it receives.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "source_test_support.h"
#include "sources/line_framer.h"
#include "sources/line_recorder.h"
#include "sources/line_source.h"
#include "sources/recorded_line.h"
#include "support/clock.h"
#include "tcp_receiver.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps carriage returns visible to the tests. The newline that ends the file adds no
// empty element, and a file that cannot be opened gives an empty list.
std::vector<std::string> fileLines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

struct TempFolder {
    TempFolder() {
        static int counter = 0;
        // The process id keeps test processes running side by side apart, and the counter
        // separates folders within one process. Removing the path first clears what an earlier
        // process with the same id may have left.
        path = fs::temp_directory_path() /
               ("tarvelo-rec-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() {
        // The error code overload keeps a failed clean-up from throwing out of the destructor,
        // which would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

TEST(RecordedLine, ReadsBackWhatWasWrittenWhateverTheLineHolds) {
    // The samples hold the characters the format itself depends on: tabs between fields, newlines
    // between records, and the backslash of the escapes. The empty line checks that an empty last
    // field is kept.
    const std::vector<std::string> lines{
        "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00",
        "{\"a\":\"back\\\\slash \\\"q\\\"\"}\t{\"tab\":1}",
        "two\nlines\r\nof an MQTT message",
        "ends with a backslash \\",
        "",
    };
    for (const auto& line : lines) {
        std::string text;
        appendRecordedLine(text, 1765800000.123456, "MQTT broker:1883 \\ a\tb", line);
        ASSERT_EQ(text.back(), '\n');
        text.pop_back();
        // Once the terminator is gone no newline may remain. A raw one would split the record in
        // two for a reader that goes line by line.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The arrival time is written with six decimals and followed by a tab.
        EXPECT_EQ(text.rfind("1765800000.123456\t", 0), 0u) << text;
        auto back = readRecordedLine(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(back->line, line);
        EXPECT_EQ(back->source, "MQTT broker:1883 \\ a\tb");
        EXPECT_DOUBLE_EQ(back->arrival, 1765800000.123456);
    }
}

TEST(RecordedLine, RejectsWhatTheRecorderNeverWrites) {
    // In turn: no fields, too few fields, a time that is not a number, an unknown escape, a
    // backslash with nothing after it, one field too many, and "nan", which number parsers
    // commonly accept.
    for (const char* text : {"", "1765800000.5", "1765800000.5\tsource only", "soon\tTCP x\t#A:1",
                             "1765800000.5\tTCP x\tbad escape \\q", "1765800000.5\tTCP x\tends in \\",
                             "1765800000.5\tTCP x\tone\ttab too many", "nan\tTCP x\t#A:1"})
        EXPECT_FALSE(readRecordedLine(text).has_value()) << text;
}

// Recorded lines with escapes in both fields, so that a cut can fall inside an escape too.
const std::vector<std::string>& sampleRecording() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        const std::vector<std::pair<std::string, std::string>> fields{
            {"TCP 127.0.0.1:2000", "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00"},
            {"MQTT b:1883 \\ a\tb", "{\"a\":\"back\\\\slash\"}\t{\"tab\":1}\r\nsecond line"},
            {"TCP 127.0.0.1:2000", ""},
            {"TCP 127.0.0.1:2000", "#U:a1b2c3,ends with a backslash \\"},
        };
        double arrival = 1765800000.123456;
        for (const auto& [source, line] : fields) {
            std::string text;
            appendRecordedLine(text, arrival, source, line);
            out.push_back(text);
            arrival += 0.25;
        }
        return out;
    }();
    return lines;
}

TEST(RecordedLine, NoPartOfALineClosedAsCutReadsAsALine) {
    for (const std::string& whole : sampleRecording()) {
        // Every part a crash can leave, up to the whole line without its LF.
        for (std::size_t kept = 1; kept < whole.size(); ++kept) {
            const std::string text = whole.substr(0, kept) + std::string(kCutLineEnd);
            EXPECT_FALSE(readRecordedLine(text).has_value()) << text;
        }
    }
}

// A recording whose writer was killed in the middle of its last line, at every byte of that
// line: the recorder takes it up again with the cut line closed and skipped by any reader, every
// earlier line intact and every new line on a line of its own.
TEST(LineRecorder, ARecordingCutInsideItsLastLineTakesNewLinesOnLinesOfTheirOwn) {
    TempFolder dir;
    const auto& sample = sampleRecording();
    std::string earlier;
    for (std::size_t i = 0; i + 1 < sample.size(); ++i) earlier += sample[i];
    const std::string& last = sample.back();
    for (std::size_t kept = 0; kept < last.size(); ++kept) {
        SCOPED_TRACE("kept " + std::to_string(kept) + " bytes of " + last);
        const fs::path file = dir.path / ("cut-" + std::to_string(kept) + ".txt");
        std::ofstream(file, std::ios::binary) << earlier << last.substr(0, kept);
        testing::ScopedCapture capture;
        {
            LineRecorder recorder(file);
            recorder.record(1765800100.5, "TCP 127.0.0.1:2000", "#A:new,1");
            recorder.record(1765800101.5, "TCP 127.0.0.1:2000", "#A:new,2");
        }
        const auto lines = fileLines(file);
        const std::size_t cut = kept > 0 ? 1 : 0;
        ASSERT_EQ(lines.size(), sample.size() - 1 + cut + 2);
        for (std::size_t i = 0; i + 1 < sample.size(); ++i) EXPECT_EQ(lines[i] + "\n", sample[i]);
        if (cut) {
            EXPECT_EQ(lines[sample.size() - 1], last.substr(0, kept) + std::string(kCutLineEnd));
            EXPECT_FALSE(readRecordedLine(lines[sample.size() - 1]).has_value());
        }
        for (int n = 1; n <= 2; ++n) {
            const auto r = readRecordedLine(lines[sample.size() - 2 + cut + static_cast<std::size_t>(n)]);
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->line, "#A:new," + std::to_string(n));
        }
        EXPECT_EQ(capture->countStartingWith("Recording: " + file.string() + " ends inside a line"), cut);
    }
}

TEST(LineRecorder, AppendsEveryLineAndCutsAtTheSizeLimit) {
    TempFolder dir;
    const fs::path file = dir.path / "lines.txt";
    // This line is 21 bytes, shorter than the 47 bytes of each new one. The recorder has to append
    // to it and count its size towards the limit.
    std::ofstream(file) << "0.000001\tearlier\trun\n";
    std::string one;
    appendRecordedLine(one, 1765800000.0, "TCP 127.0.0.1:2000", "#A:000000");
    // One size fits all the records below, since the six-digit padding and the equally long times
    // give each the same length.
    const std::size_t lineBytes = one.size();
    {
        // Room for ten lines a file; the first file already holds a line of a run before.
        LineRecorder recorder(file, 10 * lineBytes);
        // With a limit of 470 bytes the first file takes the earlier line and records 0 to 8 (21 +
        // 9 × 47 = 444), as one more would make 491. The second takes 9 to 18 and the third 19 to
        // 24.
        for (int i = 0; i < 25; ++i)
            recorder.record(1765800000.0 + i, "TCP 127.0.0.1:2000", fmt::format("#A:{:06d}", i));
        recorder.flush();
        // Flushed means on disk before the recorder ends.
        EXPECT_EQ(fileLines(file).size() + fileLines(file.string() + ".1").size(), 16u);
    }
    // 1 earlier + 25 new: files of ten whole lines, the oldest one replaced by its successor.
    const auto older = fileLines(file.string() + ".1");
    const auto current = fileLines(file);
    ASSERT_EQ(older.size(), 10u);
    ASSERT_EQ(current.size(), 6u);
    EXPECT_LE(fs::file_size(file.string() + ".1"), 10 * lineBytes);
    for (std::size_t i = 0; i < current.size(); ++i) {
        auto r = readRecordedLine(current[i]);
        ASSERT_TRUE(r.has_value()) << current[i];
        // The current file begins at record 19, after 9 records in the first file and 10 in the
        // second.
        EXPECT_EQ(r->line, fmt::format("#A:{:06d}", 19 + i));
        EXPECT_DOUBLE_EQ(r->arrival, 1765800000.0 + 19 + static_cast<double>(i));
    }
    // The rotated file starting at record 9 shows that the first file, with the earlier line in
    // it, has been replaced.
    EXPECT_EQ(readRecordedLine(older.front())->line, "#A:000009");
}

TEST(LineRecorder, ALineLongerThanTheLimitGetsAFileOfItsOwn) {
    TempFolder dir;
    const fs::path file = dir.path / "lines.txt";
    {
        // The first record takes 17 bytes and the second 212, which exceeds the limit even in an
        // empty file. It is written whole after a rotation, and the third record forces another.
        // With one older file kept, "short" is gone by the end.
        LineRecorder recorder(file, 64);
        recorder.record(1.0, "S", "short");
        recorder.record(2.0, "S", std::string(200, 'x'));
        recorder.record(3.0, "S", "after");
    }
    ASSERT_EQ(fileLines(file).size(), 1u);
    EXPECT_EQ(readRecordedLine(fileLines(file)[0])->line, "after");
    ASSERT_EQ(fileLines(file.string() + ".1").size(), 1u);
    EXPECT_EQ(readRecordedLine(fileLines(file.string() + ".1")[0])->line, std::string(200, 'x'));
}

TEST(LineRecorder, LinesFromManyThreadsStayWhole) {
    TempFolder dir;
    const fs::path file = dir.path / "lines.txt";
    constexpr int kThreads = 4, kLines = 5000;
    {
        // The default limit must exceed the test's total, well under 1 MB here, or a rotation
        // would move part of the lines out of the file that is read below.
        LineRecorder recorder(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&recorder, t] {
                for (int i = 0; i < kLines; ++i)
                    recorder.record(1765800000.0, fmt::format("source {}", t), fmt::format("line {}", i));
            });
        // The threads hold a reference to the recorder, so they must end before the scope destroys
        // it. The file is read only after that.
        for (auto& t : threads) t.join();
    }
    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> seen;
    for (const auto& l : lines) {
        auto r = readRecordedLine(l);
        ASSERT_TRUE(r.has_value()) << l;
        seen.insert(r->source + "/" + r->line);
    }
    // Each thread and line number pair is unique, so 20,000 different entries mean that no record
    // was lost, doubled or mixed with another.
    EXPECT_EQ(seen.size(), lines.size());
}

TEST(LineRecorder, AFileThatCannotBeOpenedIsAnErrorAtOnce) {
    TempFolder dir;
    // The recorder does not create the missing parent folder. It reports the problem from its
    // constructor, before a line could be lost.
    EXPECT_THROW(LineRecorder(dir.path / "missing" / "lines.txt"), std::runtime_error);
    EXPECT_THROW(LineRecorder(dir.path / "lines.txt", 0), std::invalid_argument);
}

TEST(LineRecorder, TheTcpSourceRecordsAndCountsEveryLineItReceives) {
    TempFolder dir;
    const fs::path file = dir.path / "lines.txt";
    testing::Receiver receiver;
    RunningFlag running(true);
    LineQueue queue(100);
    LineRecorder recorder(file);
    auto source = makeSource(TcpConfiguration{"127.0.0.1", receiver.port()}, running, queue);
    // The pointer is set before the thread starts, so the reader thread has it from its first
    // line. The recorder is declared before the source and therefore outlives it.
    source->recorder = &recorder;
    source->startThread();
    ASSERT_TRUE(receiver.accept());
    const double before = SystemClock::instance().wallNow();
    // The three lines differ in their ending and in the spaces around them, yet each must be
    // recorded and queued in the same form.
    receiver.send("#A:1\r\n  #A:2  \n#A:3\n");
    ASSERT_TRUE(testing::waitUntil([&] { return queue.size() == 3; }));
    running.clear();
    source->stop();
    source->join();
    recorder.flush();

    EXPECT_EQ(source->counts.received.load(), 3u);
    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto r = readRecordedLine(lines[i]);
        ASSERT_TRUE(r.has_value()) << lines[i];
        // Recorded as handed to the store: trimmed.
        EXPECT_EQ(r->line, "#A:" + std::to_string(i + 1));
        EXPECT_EQ(r->source, source->displayName());
        // The second of slack allows for small differences between readings of the wall clock.
        EXPECT_GE(r->arrival, before - 1.0);
        EXPECT_LE(r->arrival, SystemClock::instance().wallNow());
    }
}

// A TCP reader waits for room instead of dropping (the serial tests cover drops on a full queue);
// what it does drop is a line over the length limit, which still counts as received.
TEST(LineCounts, AnOverlongLineCountsAsReceivedAndDropped) {
    testing::Receiver receiver;
    RunningFlag running(true);
    LineQueue queue(10);  // nobody drains it, but it has room for every short line
    auto source = makeSource(TcpConfiguration{"127.0.0.1", receiver.port()}, running, queue);
    source->startThread();
    ASSERT_TRUE(receiver.accept());
    receiver.send("#A:1\n#A:2\n" + std::string(LineFramer::kMaxLineBytes + 10, 'x') + "\n#A:3\n");
    // The received count is the one to wait for, because the overlong line is counted there but
    // never enters the queue: four received, one dropped, three queued.
    ASSERT_TRUE(testing::waitUntil([&] { return source->counts.received.load() == 4; }));
    running.clear();
    source->stop();
    source->join();
    EXPECT_EQ(source->counts.received.load(), 4u);
    EXPECT_EQ(source->counts.dropped.load(), 1u);
    EXPECT_EQ(queue.size(), 3u);
}

}  // namespace
}  // namespace tarvelo
