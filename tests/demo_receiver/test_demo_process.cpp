// The demo receiver as a process: it says where it listens and how to point the program at it,
// and a TCP client receives well-formed lines of every format.

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "demo_lines.h"
#include "demo_process.h"

namespace tarvelo::test {
namespace {

TEST(DemoReceiverProcess, PrintsWhereItListensAndServesEveryFormat) {
    DemoProcess demo({"--port", "0", "--seed", "3"});
    const std::string first = demo.readLine();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) << first;
    const int port = std::stoi(m[1]);
    EXPECT_EQ(demo.readLine(), "Point the map at it:   TARVELO_V2 127.0.0.1 " + std::to_string(port));

    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::streambuf buf;
    std::set<std::string> kinds;
    const std::set<std::string> expected = {
        "#A:",        "#U:",       "#ALRM:",      "#ADSLT:",           "#B4:",          "#B5:",
        "#WN:",       "#WB:",      "json:adsb",   "json:flarm",        "json:remoteid", "json:uat",
        "json:adslt", "json:gnss", "json:sensor", "json:StationParams"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kinds != expected && std::chrono::steady_clock::now() < deadline) {
        asio::read_until(socket, buf, "\n");
        std::istream in(&buf);
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const LineKind k = classifyLine(line);
        ASSERT_EQ(k.error, "") << line;
        kinds.insert(k.kind);
    }
    EXPECT_EQ(kinds, expected);
}

// Load mode with pre-made traffic: the same lines come round again, and probe lines ride in the
// stream with a stamp that is never later than their arrival.
TEST(DemoReceiverProcess, PreloadedTrafficLoopsAndProbesAreStampedBeforeTheyArrive) {
    DemoProcess demo(
        {"--port", "0", "--objects", "100", "--rate", "2000", "--preload", "1", "--probe-ms", "20"});
    std::smatch m;
    const std::string first = demo.readLine();
    ASSERT_TRUE(
        std::regex_search(first, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+) .*about (\d+) lines/s)")))
        << first;
    const int port = std::stoi(m[1]);
    // Over one second made in advance, the lines per second are the lines of the loop.
    const std::size_t loop = std::stoul(m[2]);
    ASSERT_NEAR(static_cast<double>(loop), 2000.0, 100.0);

    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::streambuf buf;
    std::vector<std::string> traffic;
    std::map<unsigned, long long> probeArrivals;  // probe number -> CLOCK_MONOTONIC ns on arrival
    while (traffic.size() < loop + 100) {
        asio::read_until(socket, buf, "\n");
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::istream in(&buf);
        std::string line;
        std::getline(in, line);
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        ASSERT_EQ(classifyLine(line).error, "") << line;
        if (line.rfind("#A:C0FFEE,", 0) == 0) {
            const unsigned seq = static_cast<unsigned>(std::stoul(splitFields(line)[2].substr(1)));
            if (!probeArrivals.empty()) {
                EXPECT_EQ(seq, probeArrivals.rbegin()->first + 1) << line;
            }
            probeArrivals.emplace(seq, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
        } else {
            traffic.push_back(line);
        }
    }
    // One second of traffic at 2000 lines/s was made in advance, then sent in a loop.
    EXPECT_EQ(traffic[loop], traffic[0]);
    EXPECT_EQ(traffic[loop + 1], traffic[1]);
    EXPECT_NE(traffic[loop / 2], traffic[0]);
    ASSERT_GT(probeArrivals.size(), 5u);

    // Each probe that arrived was announced, stamped no later than it arrived.
    std::size_t matched = 0;
    while (matched < probeArrivals.size()) {
        const std::string line = demo.readLine();
        ASSERT_FALSE(line.empty()) << "the demo receiver ended before announcing every probe";
        std::smatch p;
        if (!std::regex_match(line, p, std::regex(R"(probe (\d+) (\d+))"))) continue;
        const auto it = probeArrivals.find(static_cast<unsigned>(std::stoul(p[1])));
        if (it == probeArrivals.end()) continue;
        EXPECT_LE(std::stoll(p[2]), it->second) << line;
        ++matched;
    }
}

TEST(DemoReceiverProcess, RejectsUnknownOptions) {
#ifdef TARVELO_TEST_EMULATOR
    const std::string receiver = std::string(TARVELO_TEST_EMULATOR) + " " + DEMO_RECEIVER_BINARY;
#else
    const std::string receiver = DEMO_RECEIVER_BINARY;
#endif
    const std::string cmd = receiver + " --bogus 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    for (const char* bad : {" --stations -1", " --preload 601", " --probe-ms -5"}) {
        const std::string c = receiver + bad + " 2>/dev/null";
        const int st = std::system(c.c_str());
        ASSERT_TRUE(WIFEXITED(st)) << bad;
        EXPECT_EQ(WEXITSTATUS(st), 2) << bad;
    }
}

}  // namespace
}  // namespace tarvelo::test
