// The demo receiver as a process: it says where it listens and how to point the program at it,
// and a TCP client receives well-formed lines of every format.

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "demo_lines.h"

namespace tarvelo::test {
namespace {

// The receiver started with `args`; its standard output is read line by line.
class DemoProcess {
  public:
    explicit DemoProcess(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv{const_cast<char*>(DEMO_RECEIVER_BINARY)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~DemoProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_) fclose(out_);
    }
    std::string readLine() {
        char buf[512];
        if (!fgets(buf, sizeof buf, out_)) return {};
        std::string s = buf;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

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

TEST(DemoReceiverProcess, RejectsUnknownOptions) {
    const std::string cmd = std::string(DEMO_RECEIVER_BINARY) + " --bogus 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace tarvelo::test
