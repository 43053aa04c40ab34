// The demo receiver replaying a recording, as a process with real TCP clients: one timeline that
// a client joins where it stands, so that the program's source, which drops a quiet connection
// and connects again, gets every line once; and a recording cut inside its last line replayed
// whole but for the cut line.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_process.h"
#include "sources/line_queue.h"
#include "sources/line_source.h"
#include "sources/recorded_line.h"
#include "sources/tcp_source.h"
#include "support/running_flag.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace tarvelo::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;

struct TempFile {
    explicit TempFile(const std::string& name) {
        static int counter = 0;
        path = fs::temp_directory_path() / ("tarvelo-replay-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter++) + "-" + name);
    }
    ~TempFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
    void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    fs::path path;
};

constexpr double kFirstArrival = 1765800000.0;

std::string recorded(double offset, const std::string& line) {
    std::string text;
    appendRecordedLine(text, kFirstArrival + offset, "TCP 127.0.0.1:2000", line);
    return text;
}

tcp::socket connectTo(asio::io_context& io, int port) {
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    return socket;
}

// The program's own TCP source is the client: it drops a connection that stays quiet for its idle
// time and connects again at once. The recording is quiet for longer than that twice over, so lines
// fall due while the source reconnects as well as after it is back.
TEST(ReplayProcess, TheProgramsSourceGetsEveryLineOnceAcrossAQuietGap) {
    constexpr long long kIdle = 2;
    const double quiet = static_cast<double>(kIdle);
    const std::vector<double> bursts{0.0, quiet + 2.0, 2 * quiet + 4.5};
    constexpr int kBurst = 20;
    std::string text;
    std::vector<std::string> expected;
    for (std::size_t b = 0; b < bursts.size(); ++b)
        for (int i = 0; i < kBurst; ++i) {
            expected.push_back("#A:" + std::to_string(b) + "," + std::to_string(i));
            text += recorded(bursts[b] + 0.01 * i, expected.back());
        }
    TempFile file("gap.txt");
    file.write(text);

    DemoProcess demo({"--port", "0", "--replay", file.path.string()});
    const int port = demo.listeningPort();
    ASSERT_GT(port, 0);

    testing::ScopedCapture capture;
    RunningFlag running(true);
    LineQueue queue(1000);
    auto source = makeSource(TcpConfiguration{"127.0.0.1", port, kIdle}, running, queue);
    source->startThread();
    std::vector<std::string> got;
    testing::waitUntil(
        [&] {
            for (std::string line; queue.tryPop(line);) got.push_back(line);
            return got.size() >= expected.size();
        },
        std::chrono::seconds(90));
    running.clear();
    source->stop();
    source->join();

    EXPECT_EQ(got, expected);
    // The gap did make the source drop the connection and connect again.
    EXPECT_GE(capture->countStartingWith(source->displayName() + ": no data for"), 1u) << capture->dump();

    // Once the recording has run out, a client that connects gets nothing more.
    asio::io_context io;
    tcp::socket late = connectTo(io, port);
    pollfd pfd{late.native_handle(), POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 1000), 0) << "a line came after the end of the recording";
}

// A recording whose writer was killed inside its last line, cut at every byte of that line: the
// replay warns once, says it skipped one line, and sends every whole line and nothing else.
TEST(ReplayProcess, ARecordingCutInsideItsLastLineReplaysEveryWholeLine) {
    const std::vector<std::string> whole{"#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00",
                                         "{\"a\":\"tab\\there\"}\t{\"b\":1}", "#U:a1b2c3,back\\slash", ""};
    std::string earlier;
    for (std::size_t i = 0; i < whole.size(); ++i)
        earlier += recorded(0.25 * static_cast<double>(i), whole[i]);
    const std::vector<std::string>& replayed = whole;
    const std::string last =
        recorded(1.5, "#A:3c6586,0,DLH4XY,1000,52.2,13.5,36100,270,450,0,,,,,36200,3,00");
    for (std::size_t kept = 0; kept < last.size(); ++kept) {
        SCOPED_TRACE("kept " + std::to_string(kept) + " bytes of the last line");
        TempFile file("cut.txt");
        file.write(earlier + last.substr(0, kept));
        DemoProcess demo({"--port", "0", "--replay", file.path.string(), "--speed", "1000"});
        std::string line = demo.readLine();
        if (kept > 0) {
            EXPECT_EQ(line, "Warning: " + file.path.string() + ":" + std::to_string(whole.size() + 1) +
                                ": the last line has no line end (cut off as it was written); skipped");
            line = demo.readLine();
        }
        const std::string skipped = kept > 0 ? ", 1 line skipped)" : " times the pace)";
        ASSERT_NE(
            line.find("replaying " + std::to_string(replayed.size()) + " lines of " + file.path.string()),
            std::string::npos)
            << line;
        EXPECT_TRUE(line.ends_with(skipped)) << line;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) << line;

        asio::io_context io;
        tcp::socket socket = connectTo(io, std::stoi(m[1]));
        asio::streambuf buf;
        for (const std::string& expected : replayed) {
            asio::read_until(socket, buf, "\r\n");
            std::istream in(&buf);
            std::string got;
            std::getline(in, got);
            EXPECT_EQ(got, expected + "\r");
        }
        // Ended, the receiver closes the connection: nothing else was on its way.
        demo.stop();
        boost::system::error_code ec;
        asio::read(socket, buf, ec);
        EXPECT_EQ(ec, asio::error::eof);
        EXPECT_EQ(buf.size(), 0u);
    }
}

}  // namespace
}  // namespace tarvelo::test
