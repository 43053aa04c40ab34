// Connections per peer address: one address holding many idle connections used to take every
// descriptor the program had, and the map stopped answering everyone else until they timed out.
// First the server object with a small limit, then the real program under a hard limit of 1,024
// open files, flooded from 127.0.0.1 while a browser at 127.0.0.2 asks for the page.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <sstream>

#include "support/subprocess.h"
#include "tests/support/free_port.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using namespace std::chrono_literals;

// A TCP connection from a chosen local address that sends nothing unless asked: what a flood of
// idle sockets is made of.
class Connection {
  public:
    Connection(std::uint16_t port, const std::string& from) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // Whether the server has closed it: end of stream or a reset, within the time given.
    bool closedByServer(std::chrono::milliseconds within) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
        char c;
        return ::recv(fd_, &c, 1, 0) <= 0;
    }
    // Sends one request that ends the connection and gives the whole answer ("" when none came).
    std::string exchange(const std::string& target, std::chrono::milliseconds within = 20s) {
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return "";
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + within;
        char buf[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
        return answer;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string statusLineOf(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::map<std::string, std::string> metricSamples(const std::string& answer) {
    std::map<std::string, std::string> out;
    const auto body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return out;
    std::istringstream in(answer.substr(body + 4));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.rfind(' ');
        out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

class PeerLimit : public WebServerTest {
  protected:
    void SetUp() override {
        WebServerTest::SetUp();
        stopServer();
        maxConnectionsPerPeer = 4;
        startServer();
    }
};

TEST_F(PeerLimit, ConnectionsBeyondTheLimitAreClosedAtOnceAndCounted) {
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<Connection>(port, "127.0.0.1"));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::vector<std::unique_ptr<Connection>> beyond;
    for (int i = 0; i < 3; ++i) {
        beyond.push_back(std::make_unique<Connection>(port, "127.0.0.1"));
        ASSERT_TRUE(beyond.back()->connected());
    }
    for (auto& c : beyond) EXPECT_TRUE(c->closedByServer(10s));
    // The four within the limit are held, and another address is served as ever.
    for (auto& c : idle) EXPECT_FALSE(c->closedByServer(0ms));
    EXPECT_EQ(httpGet(port, "/api/aircraft", "127.0.0.2").status, 200);
    const auto s = metricSamples(Connection(port, "127.0.0.2").exchange("/metrics"));
    EXPECT_EQ(
        s.count("tarvelo_connections_refused_total") ? s.at("tarvelo_connections_refused_total") : "none",
        "3");
    // One within the limit may ask for something, and when it is gone its place is free again.
    EXPECT_EQ(statusLineOf(idle.front()->exchange("/api/aircraft")), "HTTP/1.1 200 OK");
    idle.erase(idle.begin());
    std::string answer;
    for (int i = 0; i < 200 && answer.empty(); ++i) {
        answer = Connection(port, "127.0.0.1").exchange("/api/aircraft", 5s);
        if (answer.empty()) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(statusLineOf(answer), "HTTP/1.1 200 OK");
}

TEST_F(PeerLimit, APageOnTheLiveStreamHoldsItsPlace) {
    WsClient first(port, "/ws/aircraft");
    WsClient second(port, "/ws/aircraft");
    ASSERT_TRUE(first.receive(10s).has_value());
    ASSERT_TRUE(second.receive(10s).has_value());
    Connection third(port, "127.0.0.1");
    Connection fourth(port, "127.0.0.1");
    Connection fifth(port, "127.0.0.1");
    ASSERT_TRUE(fifth.connected());
    EXPECT_TRUE(fifth.closedByServer(10s));
    EXPECT_FALSE(third.closedByServer(0ms));
    EXPECT_FALSE(fourth.closedByServer(0ms));
    EXPECT_TRUE(first.receive(10s).has_value());
}

// --- The real program ---------------------------------------------------------------------------

using testing::freePort;

// The program serving with no source, under a hard limit of open files.
class LimitedProgram {
  public:
    explicit LimitedProgram(int openFiles) : port_(static_cast<std::uint16_t>(freePort())) {
        std::ofstream(dir_ / "none.yaml") << "[]\n";
        testing::ProcessOptions o;
        o.argv = {"/usr/bin/prlimit",   "--nofile=" + std::to_string(openFiles), TARVELO_EXE,
                  "--no-gui",           (dir_ / "none.yaml").string(),           "--port",
                  std::to_string(port_)};
        o.cwd = dir_.path().string();
        o.env["HOME"] = dir_.path().string();
        o.env["STATE_DIRECTORY"] = (dir_.path() / "state").string();
        o.env["QT_QPA_PLATFORM"] = "offscreen";
        o.timeout = 240s;
        std::promise<pid_t> started;
        o.started = [&](pid_t pid) { started.set_value(pid); };
        run_ = std::async(std::launch::async, [o] { return testing::runProcess(o); });
        pid_ = started.get_future().get();
        for (int i = 0; i < 400 && !serving_; ++i) {
            serving_ = !Connection(port_, "127.0.0.2").exchange("/api/aircraft", 2s).empty();
            if (!serving_) std::this_thread::sleep_for(25ms);
        }
    }
    ~LimitedProgram() {
        if (run_.valid()) stop();
    }
    bool serving() const { return serving_; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::size_t openFiles() const {
        const auto fds = std::filesystem::path("/proc") / std::to_string(pid_) / "fd";
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(fds, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }
    testing::ProcessResult stop() {
        ::kill(pid_, SIGINT);
        return run_.get();
    }

  private:
    testing::TempDir dir_;
    std::uint16_t port_;
    pid_t pid_ = 0;
    bool serving_ = false;
    std::future<testing::ProcessResult> run_;
};

// This test opens more sockets than the common soft limit of 1,024 allows.
void raiseOwnOpenFileLimit(rlim_t wanted) {
    rlimit l{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &l), 0);
    if (l.rlim_cur >= wanted) return;
    if (l.rlim_max < wanted) GTEST_SKIP() << "the hard limit of open files is " << l.rlim_max;
    l.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &l), 0);
}

TEST(ProgramPeerLimit, AFloodOfIdleSocketsFromOneAddressLeavesThePageToTheOthers) {
    raiseOwnOpenFileLimit(4096);
    LimitedProgram program(1024);
    ASSERT_TRUE(program.serving());
    std::vector<std::unique_ptr<Connection>> flood;
    for (int i = 0; i < 1100; ++i) {
        flood.push_back(std::make_unique<Connection>(program.port(), "127.0.0.1"));
        ASSERT_TRUE(flood.back()->connected()) << i;
    }
    // The page, for a browser at another address, while the flood's sockets stay open.
    Connection browser(program.port(), "127.0.0.2");
    const std::string page = browser.exchange("/", 20s);
    EXPECT_EQ(statusLineOf(page), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("<html"), std::string::npos);
    const auto s = metricSamples(Connection(program.port(), "127.0.0.2").exchange("/metrics"));
    EXPECT_EQ(
        s.count("tarvelo_connections_refused_total") ? s.at("tarvelo_connections_refused_total") : "none",
        "1036");
    // The flood's first 64 are held; the others were closed on accept.
    std::size_t closed = 0;
    for (std::size_t i = 0; i < flood.size(); ++i) {
        const bool gone = flood[i]->closedByServer(0ms);
        closed += gone;
        if (i < 64) {
            EXPECT_FALSE(gone) << i;
        }
    }
    EXPECT_EQ(closed, 1036u);
    EXPECT_LT(program.openFiles(), 200u);

    flood.clear();
    const auto r = program.stop();
    EXPECT_EQ(r.exitStatus, 0);
    // Said once, not once per connection.
    const std::regex warning(
        "Too many connections from one address \\(64 open at most\\): closed 1 new "
        "connections at once since the last warning, 1 in all; the latest from 127\\.0\\.0\\.1");
    EXPECT_TRUE(std::regex_search(r.err, warning)) << r.err.substr(0, 3000);
    std::size_t warnings = 0;
    for (std::size_t at = r.err.find("Too many connections"); at != std::string::npos;
         at = r.err.find("Too many connections", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);
}

// Out of descriptors all the same (many addresses, each within its limit): the listener waits and
// tries again rather than spinning, the connections it holds are served meanwhile, and it accepts
// again as soon as descriptors are free.
TEST(ProgramPeerLimit, OutOfDescriptorsTheListenerBacksOffAndAcceptsAgain) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' run-time checks open descriptors of their own (a pipe to probe memory) and
    // take a program that has none left for a broken one.
    GTEST_SKIP() << "a program built with the sanitizers cannot run out of descriptors";
#endif
    raiseOwnOpenFileLimit(4096);
    constexpr int kOpenFiles = 128;
    LimitedProgram program(kOpenFiles);
    ASSERT_TRUE(program.serving());
    std::vector<std::unique_ptr<Connection>> held;
    for (int peer = 2; peer < 6; ++peer)
        for (int i = 0; i < 50; ++i) {
            held.push_back(std::make_unique<Connection>(program.port(), "127.0.0." + std::to_string(peer)));
            ASSERT_TRUE(held.back()->connected());
        }
    bool exhausted = false;
    for (int i = 0; i < 400 && !exhausted; ++i) {
        exhausted = program.openFiles() >= kOpenFiles;
        if (!exhausted) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(exhausted) << program.openFiles();
    // A second of failing accepts; an accepted connection is answered all the while.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(statusLineOf(held.front()->exchange("/api/aircraft")), "HTTP/1.1 200 OK");

    held.clear();
    std::string answer;
    for (int i = 0; i < 400 && answer.empty(); ++i) {
        answer = Connection(program.port(), "127.0.0.9").exchange("/api/aircraft", 5s);
        if (answer.empty()) std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(statusLineOf(answer), "HTTP/1.1 200 OK");

    const auto r = program.stop();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.err.find("Accept failed: Too many open files"), std::string::npos) << r.err.substr(0, 3000);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("Accepting again after (\\d+) failed attempts")))
        << r.err.substr(0, 3000);
    // Retries a few times a second, not thousands.
    EXPECT_LT(std::stoul(m[1]), 100u) << m[0];
}

}  // namespace
}  // namespace tarvelo::test
