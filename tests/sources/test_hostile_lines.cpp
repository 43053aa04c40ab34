// The same hostile bytes on every transport, through the whole service (source, parse thread,
// decoders, store): a real TCP peer, a named pipe whose writer comes and goes, a file that grows and
// is cut and replaced on the way, an MQTT broker, and a pty pair. Each case is one chunk (one send,
// one write, one message): the hostile line, then good lines. Every transport must count each case
// alike, keep its connection, and pass on every good line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "mqtt_broker.h"
#include "pty_pair.h"
#include "source_test_support.h"
#include "store/traffic_service.h"
#include "support/log_rate_limit.h"
#include "tcp_receiver.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::LogCapture;
using testing::ScopedCapture;
using testing::TempDir;
using testing::waitUntil;

struct HostileCase {
    const char* name;
    // What comes before the good lines; "{good}" stands for one more good line.
    std::string bytes;
    std::uint64_t lines;  // lines the bytes hold, apart from the three good ones after them
    std::uint64_t dropped;
    std::uint64_t failed;
};

const std::vector<HostileCase>& hostileCases() {
    static const std::vector<HostileCase> cases = {
        {"NotUtf8", "#A:bad\xff\xfe,0,X,1000,52.1,13.4\n", 1, 1, 0},
        {"NulByte", "#A:C0\0FFEE,0,X,1000,52.1,13.4\n"s, 1, 1, 0},
        {"LoneCarriageReturnEndsALine", "{good}\r", 1, 0, 0},
        {"LineOfTwoMiB", std::string(2 << 20, 'x') + "\n", 1, 1, 0},
        {"EmptyLine", "\n", 1, 0, 0},
        {"AdsbGarbage", "#A:GARBAGE\n", 1, 0, 1},
        {"AdsbUnreadableLatitude", "#A:3C6586,0,X,1000,5x.1,13.4,36000\n", 1, 0, 1},
        {"RemoteIdB4Garbage", "#B4:GARBAGE\n", 1, 0, 1},
        {"RemoteIdB5Garbage", "#B5:GARBAGE\n", 1, 0, 1},
        {"RemoteIdWnGarbage", "#WN:GARBAGE\n", 1, 0, 1},
        {"RemoteIdWbGarbage", "#WB:GARBAGE\n", 1, 0, 1},
        {"UatGarbage", "#U:GARBAGE\n", 1, 0, 1},
        {"FlarmGarbage", "#ALRM:GARBAGE\n", 1, 0, 1},
        {"AdslGarbage", "#ADSLT:GARBAGE\n", 1, 0, 1},
        {"JsonGarbage", "{garbage\n", 1, 0, 1},
    };
    return cases;
}

std::string adsbLine(const std::string& icao) {
    return "#A:" + icao + ",0,CALL,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00";
}

// How a case's bytes reach the source. One chunk each.
class Feed {
  public:
    virtual ~Feed() = default;
    virtual SourceConfiguration config() const = 0;
    // Once the service runs: returns when the source can be written to.
    virtual void connect(TrafficService& service) = 0;
    virtual void deliver(std::size_t index, const std::string& chunk) = 0;
};

std::set<std::string> listedIds(TrafficService& service) {
    std::set<std::string> ids;
    for (const auto& e : service.aircraft()) ids.insert(e.uniqueId);
    return ids;
}

bool connected(TrafficService& service) {
    auto status = service.connectionStatus();
    return !status.empty() && status.front().connected;
}

class TcpFeed final : public Feed {
  public:
    SourceConfiguration config() const override { return TcpConfiguration{"127.0.0.1", rx_.port()}; }
    void connect(TrafficService& service) override {
        ASSERT_TRUE(rx_.accept());
        ASSERT_TRUE(waitUntil([&] { return connected(service); }));
    }
    void deliver(std::size_t, const std::string& chunk) override { rx_.send(chunk); }

  private:
    testing::Receiver rx_;
};

// A named pipe; halfway through, the writer closes and another one opens.
class FifoFeed final : public Feed {
  public:
    FifoFeed() : path_(dir_ / "feed.fifo") {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        // A write to a pipe without a reader would end the test with SIGPIPE instead of failing it.
        std::signal(SIGPIPE, SIG_IGN);
    }
    ~FifoFeed() override {
        if (writer_ >= 0) ::close(writer_);
    }
    SourceConfiguration config() const override { return PipeConfiguration{path_}; }
    void connect(TrafficService& service) override {
        ASSERT_TRUE(waitUntil([&] { return connected(service); }));
        openWriter();
    }
    void deliver(std::size_t index, const std::string& chunk) override {
        if (index == hostileCases().size() / 2) {
            ::close(writer_);
            openWriter();
        }
        std::size_t off = 0;
        while (off < chunk.size()) {
            ssize_t n = ::write(writer_, chunk.data() + off, chunk.size() - off);
            ASSERT_GT(n, 0) << std::strerror(errno);
            off += static_cast<std::size_t>(n);
        }
    }

  private:
    void openWriter() {
        // Without blocking, so that a source that never opens the pipe fails the test instead of
        // hanging it.
        ASSERT_TRUE(waitUntil([&] {
            writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer_ >= 0;
        }));
        ::fcntl(writer_, F_SETFL, ::fcntl(writer_, F_GETFL) & ~O_NONBLOCK);
    }

    TempDir dir_;
    std::string path_;
    int writer_ = -1;
};

// A file appended to while it is read; on the way it is cut to nothing, and later replaced by
// another file.
class FileFeed final : public Feed {
  public:
    static constexpr std::size_t kCutAt = 4;
    static constexpr std::size_t kReplaceAt = 9;

    explicit FileFeed(const LogCapture& log) : log_(log), path_(dir_ / "receiver.txt") {
        write(path_, "", false);
    }
    SourceConfiguration config() const override { return PipeConfiguration{path_}; }
    void connect(TrafficService& service) override {
        ASSERT_TRUE(waitUntil([&] { return connected(service); }));
    }
    void deliver(std::size_t index, const std::string& chunk) override {
        if (index == kCutAt) {
            ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
            ASSERT_TRUE(log_.waitFor("Pipe " + path_ +
                                     ": the file was cut to 0 bytes; reading it again from its start"))
                << log_.dump();
        }
        if (index == kReplaceAt) {
            write(path_ + ".new", chunk, false);
            ASSERT_EQ(std::rename((path_ + ".new").c_str(), path_.c_str()), 0);
            return;
        }
        write(path_, chunk, true);
    }

  private:
    // In one write, as a receiver's logger would.
    static void write(const std::string& path, const std::string& bytes, bool append) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    const LogCapture& log_;
    TempDir dir_;
    std::string path_;
};

class MqttFeed final : public Feed {
  public:
    MqttFeed() : broker_(dir_, {}), pub_("tcp://127.0.0.1:" + std::to_string(broker_.port())) {}
    SourceConfiguration config() const override {
        return MqttConfiguration{"127.0.0.1", broker_.port(), std::nullopt, std::nullopt,
                                 {"rx/#"},    false,          false};
    }
    void connect(TrafficService& service) override {
        // Published until it arrives, as the subscription may still be on its way; then the count
        // must settle, so that no late copy is taken for a case's line.
        ASSERT_TRUE(waitUntil(
            [&] {
                pub_.publish("rx/warm-up", adsbLine("FFFFFF"));
                std::this_thread::sleep_for(100ms);
                return listedIds(service).count("FFFFFF") == 1;
            },
            30s));
        std::uint64_t seen = ~0ull;
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::uint64_t now = service.metrics().sources.front().received;
                const bool settled = now == seen;
                seen = now;
                std::this_thread::sleep_for(500ms);
                return settled;
            },
            30s));
    }
    void deliver(std::size_t, const std::string& chunk) override { pub_.publish("rx/a", chunk); }

  private:
    TempDir dir_;
    testing::Mosquitto broker_;
    testing::Publisher pub_;
};

class SerialFeed final : public Feed {
  public:
    SerialFeed() : pty_(dir_) {}
    SourceConfiguration config() const override { return SerialConfiguration{pty_.port(), 115200}; }
    void connect(TrafficService& service) override {
        ASSERT_TRUE(waitUntil([&] { return connected(service); }));
    }
    void deliver(std::size_t, const std::string& chunk) override { pty_.write(chunk); }

  private:
    TempDir dir_;
    testing::PtyPair pty_;
};

std::unique_ptr<Feed> makeFeed(const std::string& transport, const LogCapture& log) {
    if (transport == "Tcp") return std::make_unique<TcpFeed>();
    if (transport == "Fifo") return std::make_unique<FifoFeed>();
    if (transport == "File") return std::make_unique<FileFeed>(log);
    if (transport == "Mqtt") return std::make_unique<MqttFeed>();
    return std::make_unique<SerialFeed>();
}

const std::vector<std::string> kTransports = {"Tcp", "Fifo", "File", "Mqtt", "Serial"};

class HostileLines : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileLines, EveryTransportCountsEachCaseAlikeAndPassesEveryGoodLine) {
    ScopedCapture log;
    // Nothing expires while the cases run.
    ManualClock clock;
    const auto transport = static_cast<std::size_t>(
        std::find(kTransports.begin(), kTransports.end(), GetParam()) - kTransports.begin());
    auto feed = makeFeed(GetParam(), *log);
    TrafficService service({feed->config()}, clock);
    feed->connect(service);
    if (HasFatalFailure()) return;
    const std::string name = service.metrics().sources.front().source;
    const auto started = std::chrono::steady_clock::now();

    std::set<std::string> goodIds;
    std::uint64_t dropped = 0, failed = 0;
    for (std::size_t i = 0; i < hostileCases().size(); ++i) {
        const HostileCase& c = hostileCases()[i];
        SCOPED_TRACE(c.name);
        auto id = [&](int k) { return fmt::format("{:02X}{:02X}{:02X}", transport, i, k); };
        std::vector<std::string> ids;
        std::string chunk = c.bytes;
        if (auto at = chunk.find("{good}"); at != std::string::npos) {
            chunk.replace(at, 6, adsbLine(id(0)));
            ids.push_back(id(0));
        }
        for (int k = 1; k <= 3; ++k) {
            chunk += adsbLine(id(k)) + "\n";
            ids.push_back(id(k));
        }
        const SourceLineMetrics before = service.metrics().sources.front();
        feed->deliver(i, chunk);
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto listed = listedIds(service);
                return std::all_of(ids.begin(), ids.end(), [&](auto& k) { return listed.count(k) == 1; });
            },
            60s))
            << log->dump();
        const SourceLineMetrics after = service.metrics().sources.front();
        EXPECT_EQ(after.received - before.received, c.lines + 3);
        EXPECT_EQ(after.dropped - before.dropped, c.dropped);
        EXPECT_EQ(after.failed - before.failed, c.failed);
        goodIds.insert(ids.begin(), ids.end());
        dropped += c.dropped;
        failed += c.failed;
    }

    // Every good line once, nothing else: no case was read twice, none lost.
    auto listed = listedIds(service);
    listed.erase("FFFFFF");
    EXPECT_EQ(listed, goodIds);
    EXPECT_TRUE(service.connectionStatus().front().connected);
    EXPECT_EQ(log->countStartingWith(name + ": connection lost"), 0u) << log->dump();
    EXPECT_EQ(log->countStartingWith(name + ": dropped a line "), dropped) << log->dump();

    // Failed lines are logged with their source, a few a minute at most.
    const double intervals =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
        LogRateLimit::kInterval;
    const auto logged = log->countStartingWith("Parser error on line, skipping: ");
    EXPECT_GE(logged, 1u);
    EXPECT_LE(logged, static_cast<std::size_t>(LogRateLimit::kBurst + intervals + 1)) << log->dump();
    EXPECT_LT(logged, failed);
    EXPECT_EQ(log->count("Parser error on line, skipping: ADS-B line: 1 field where a position needs 6: "
                         "\"#A:GARBAGE\" (" +
                         name + ")"),
              1u)
        << log->dump();
}

INSTANTIATE_TEST_SUITE_P(Transports, HostileLines, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tarvelo
