// The MQTT source against real brokers started by the test on 127.0.0.1: mosquitto for plain TCP,
// credentials and TLS (with a certificate authority made here by openssl), and an aedes broker under
// node for MQTT over WebSocket.
#include "sources/mqtt_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mqtt/async_client.h>

#include <cstdlib>

#include "source_test_support.h"

#ifndef TARVELO_SOURCE_DIR
#error "TARVELO_SOURCE_DIR must name the source tree"
#endif

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ScopedCapture;
using testing::TempDir;
using testing::waitForLines;
using testing::waitUntil;

// The port is left at 0 in the bind, so the kernel picks a free one, and getsockname reads it
// back. The socket is closed before the return to let a broker bind that number.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Tells whether something listens on the port by connecting and closing at once. This works at the
// TCP level, so it serves plain, TLS and WebSocket brokers alike.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

void run(const std::string& cmd) {
    // A fatal assertion returns from this function only, so the caller goes on after a failure. It
    // also needs a function returning void, which is why the constructors below call this helper
    // and do not assert themselves.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A certificate authority and a broker certificate for "localhost", made for this test only.
struct TestCa {
    explicit TestCa(const TempDir& dir)
        : ca(dir / "ca.crt"), cert(dir / "server.crt"), key(dir / "server.key") {
        const std::string d = dir.path().string();
        run("cd '" + d +
            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
            "-out ca.crt -days 2 -subj '/CN=Tarvelo Test CA' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
            "-out server.csr -subj '/CN=localhost' 2>/dev/null"
            " && printf 'subjectAltName=DNS:localhost\\n' > san.ext"
            " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt "
            "-days 2 -extfile san.ext 2>/dev/null && chmod 644 server.key");
    }
    std::string ca, cert, key;
};

class Mosquitto {
  public:
    // The certificate pointer is not owned and is read only in the constructor. Leaving both
    // options unset gives an anonymous broker without TLS.
    struct Options {
        std::optional<std::pair<std::string, std::string>> user;
        const TestCa* tls = nullptr;
    };
    Mosquitto(const TempDir& dir, Options o)
        : port_(freePort()), conf_(dir / "mosquitto.conf"), log_(dir / "mosquitto.log") {
        // When started as root, mosquitto normally switches to an account with fewer rights, which
        // might not be able to read the files in the test's folder; "user root" prevents that.
        // Without persistence a restarted broker knows nothing of earlier sessions.
        std::string conf = "user root\npersistence false\nlistener " + std::to_string(port_) + " 127.0.0.1\n";
        if (o.user) {
            const std::string pw = dir / "passwords";
            // The -c option creates the password file and -b takes the password from the command
            // line, so nothing prompts for it.
            run("mosquitto_passwd -b -c '" + pw + "' '" + o.user->first + "' '" + o.user->second + "'");
            conf += "allow_anonymous false\npassword_file " + pw + "\n";
        } else {
            conf += "allow_anonymous true\n";
        }
        // With a certificate and key the listener speaks TLS only, so plain clients cannot use
        // this port.
        if (o.tls) conf += "certfile " + o.tls->cert + "\nkeyfile " + o.tls->key + "\n";
        std::ofstream(conf_) << conf;
        start();
    }
    int port() const { return port_; }
    // Called by the constructor and again after stop. The configuration file and the port stay the
    // same, so a restarted broker is found at the same address. It returns once the port accepts
    // connections, and a broker that does not get there in 20 s throws with its log in the
    // message.
    void start() {
        proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{"mosquitto", "-c", conf_}, log_);
        if (!waitUntil([&] { return accepts(port_); }, 20s))
            throw std::runtime_error("mosquitto did not start: " + testing::readFile(log_));
    }
    void stop() { proc_.reset(); }

  private:
    int port_;
    std::string conf_, log_;
    std::unique_ptr<ChildProcess> proc_;
};

class WsBroker {
  public:
    // The broker gets its port as an argument, and the constructor waits until it accepts
    // connections, so a test can connect straight away. The limit is 30 s.
    explicit WsBroker(const TempDir& dir) : port_(freePort()) {
        const std::string script = std::string(TARVELO_SOURCE_DIR) + "/tests/sources/brokers/ws_broker.mjs";
        // Node finds aedes and ws in the project's node_modules.
        proc_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"node", script, std::to_string(port_)}, dir / "ws_broker.log",
            std::vector<std::string>{std::string("NODE_PATH=") + TARVELO_SOURCE_DIR + "/node_modules"});
        if (!waitUntil([&] { return accepts(port_); }, 30s))
            throw std::runtime_error("ws broker did not start: " + testing::readFile(dir / "ws_broker.log"));
    }
    int port() const { return port_; }

  private:
    int port_;
    std::unique_ptr<ChildProcess> proc_;
};

// A second, independent client that publishes what a receiver would.
class Publisher {
  public:
    // The client id is fixed, and a broker closes an existing session when the same id connects
    // again. Two publishers must therefore not be connected to one broker at the same time.
    Publisher(const std::string& uri, std::optional<std::pair<std::string, std::string>> user = std::nullopt)
        : client_(uri, "tarvelo-test-publisher", mqtt::create_options(MQTTVERSION_3_1_1)) {
        auto b = mqtt::connect_options_builder().mqtt_version(MQTTVERSION_3_1_1).clean_session(true);
        if (user) b.user_name(user->first).password(user->second);
        client_.connect(b.finalize())->wait_for(20s);
    }
    ~Publisher() {
        // The broker may already be gone, and an exception leaving a destructor would end the test
        // program.
        try {
            client_.disconnect()->wait_for(5s);
        } catch (...) {
        }
    }
    void publish(const std::string& topic, const std::string& payload) {
        // Quality of service 1 makes the broker acknowledge the message, and the wait lasts until
        // then or 10 s. Messages are not retained, so one sent before the source has subscribed
        // does not reach it later.
        client_.publish(topic, payload.data(), payload.size(), 1, false)->wait_for(10s);
    }

  private:
    mqtt::async_client client_;
};

class MqttSourceTest : public ::testing::Test {
  protected:
    std::unique_ptr<MqttSource> start(MqttConfiguration cfg) {
        auto p = std::make_unique<MqttSource>(std::move(cfg), running, queue);
        p->startThread();
        return p;
    }
    void stopAndJoin(MqttSource& p) {
        // The flag goes first, so that the source takes the end of its connection as a stop and
        // not as a loss to be logged. Since it stays cleared, a test that starts another source
        // must set it again.
        running.clear();
        p.stop();
        p.join();
    }
    // Publishes until the source has queued the marker: the subscription may still be on its way.
    bool deliver(Publisher& pub, const std::string& topic, const std::string& marker) {
        return waitUntil(
            [&] {
                // The marker is sent afresh in each round, about every 100 ms, because a message
                // sent before the subscription is in place is lost. Draining the queue also
                // discards other lines, so call this before sending those a test wants to check.
                pub.publish(topic, marker);
                std::this_thread::sleep_for(100ms);
                for (auto& l : testing::drain(queue))
                    if (l == marker) return true;
                return false;
            },
            30s);
    }

    // The sources refer to the flag and the queue. Tests hold them in local variables, which are
    // destroyed before these members.
    TempDir dir;
    RunningFlag running;
    LineQueue queue;
    ScopedCapture capture;
};

TEST_F(MqttSourceTest, PlainBrokerDeliversTrimmedPayloadsOfSubscribedTopics) {
    // Both counts are taken before the broker and the source exist, so they are the level to
    // return to once both are gone.
    const int threadsBefore = testing::threadCount();
    const int fdsBefore = testing::openFdCount();
    auto broker = std::make_unique<Mosquitto>(dir, Mosquitto::Options{});
    const std::string name = "MQTT 127.0.0.1:" + std::to_string(broker->port());
    // After host and port come the user name, the password and the topics. The last two flags
    // choose WebSocket and TLS.
    auto src = start(MqttConfiguration{
        "127.0.0.1", broker->port(), std::nullopt, std::nullopt, {"rx/a", "rx/b/#"}, false, false});
    EXPECT_EQ(src->displayName(), name);
    // There is no wait here, so this line must already be logged when the start returns.
    EXPECT_EQ(
        capture->count("QuorvaneProvider mqtt started on 127.0.0.1 @ " + std::to_string(broker->port())), 1u);
    ASSERT_TRUE(capture->waitFor(name + ": connected")) << capture->dump();
    EXPECT_TRUE(src->connected.load());
    {
        Publisher pub("tcp://127.0.0.1:" + std::to_string(broker->port()));
        ASSERT_TRUE(deliver(pub, "rx/a", "ready"));
        pub.publish("rx/other", "not subscribed");
        pub.publish("rx/a", "  #A:one  \r\n");
        // The topic filter "rx/b/#" matches at every depth. A payload with newlines stays one
        // queue entry and is not cut into lines.
        pub.publish("rx/b/deep/x", "{\"a\":1}\n{\"b\":2}\n{\"c\":3}");
        pub.publish("rx/a", "bad \xff payload");
        pub.publish("rx/b/y", "");
        pub.publish("rx/a", "after");
        std::vector<std::string> got;
        // Six messages give four entries: the unsubscribed topic and the invalid UTF-8 are
        // missing, while the empty payload arrives as an empty line. "after" shows that the source
        // carries on past the bad message.
        ASSERT_TRUE(waitForLines(queue, got, 4));
        EXPECT_EQ(got, (std::vector<std::string>{"#A:one", "{\"a\":1}\n{\"b\":2}\n{\"c\":3}", "", "after"}));
    }
    EXPECT_EQ(capture->count(name + ": skipped a message that is not valid UTF-8"), 1u);
    // The time is NaN until something has been received.
    EXPECT_FALSE(std::isnan(src->lastSuccessTime.load()));
    // The count taken before the stop must still hold after it: an orderly end writes no line
    // about a lost connection.
    const auto logged = capture->countStartingWith(name);
    stopAndJoin(*src);
    EXPECT_FALSE(src->connected.load());
    EXPECT_EQ(capture->countStartingWith(name), logged) << capture->dump();
    src.reset();
    broker.reset();
    // Threads and descriptors may take a moment to disappear after the objects are gone, so the
    // test polls for up to 10 s.
    EXPECT_TRUE(waitUntil([&] { return testing::threadCount() == threadsBefore; }, 10s))
        << testing::threadCount() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(waitUntil([&] { return testing::openFdCount() == fdsBefore; }, 10s))
        << testing::openFdCount() << " descriptors, " << fdsBefore << " before";
}

TEST_F(MqttSourceTest, EmptyTopicListConnectsWithoutSubscribing) {
    Mosquitto broker(dir, {});
    auto src =
        start(MqttConfiguration{"127.0.0.1", broker.port(), std::nullopt, std::nullopt, {}, false, false});
    // With no topics there is nothing to subscribe to, and the source must still reach the
    // connected state.
    ASSERT_TRUE(capture->waitFor("MQTT 127.0.0.1:" + std::to_string(broker.port()) + ": connected"));
    stopAndJoin(*src);
}

TEST_F(MqttSourceTest, CredentialsAcceptedAndRefused) {
    const std::string secret = "s3cret-Pa55";
    Mosquitto broker(dir, {std::make_pair(std::string("rx"), secret), nullptr});
    const std::string name = "MQTT 127.0.0.1:" + std::to_string(broker.port());
    {
        auto src = start(MqttConfiguration{"127.0.0.1", broker.port(), "rx", secret, {"t"}, false, false});
        ASSERT_TRUE(capture->waitFor(name + ": connected")) << capture->dump();
        Publisher pub("tcp://127.0.0.1:" + std::to_string(broker.port()),
                      std::make_pair(std::string("rx"), secret));
        EXPECT_TRUE(deliver(pub, "t", "with credentials"));
        stopAndJoin(*src);
    }
    // stopAndJoin cleared the flag, and the second source needs it set to run.
    running.set();
    {
        auto src = start(MqttConfiguration{
            "127.0.0.1", broker.port(), "rx", std::string("wrong-") + secret, {"t"}, false, false});
        ASSERT_TRUE(capture->waitForPrefix(name + ": cannot connect: broker refused the connection: "))
            << capture->dump();
        EXPECT_EQ(src->lastError()->rfind("broker refused the connection: ", 0), 0u) << *src->lastError();
        EXPECT_FALSE(src->connected.load());
        stopAndJoin(*src);
    }
    // The wrong password contains the right one, so a single search finds either of them in the
    // messages of both attempts.
    for (auto& m : capture->messages()) EXPECT_EQ(m.find(secret), std::string::npos) << m;
}

TEST_F(MqttSourceTest, RefusalIsLoggedWithTheBrokersReason) {
    Mosquitto broker(dir, {std::make_pair(std::string("rx"), std::string("right")), nullptr});
    const std::string name = "MQTT 127.0.0.1:" + std::to_string(broker.port());
    auto src =
        start(MqttConfiguration{"127.0.0.1", broker.port(), "rx", std::string("wrong"), {"t"}, false, false});
    ASSERT_TRUE(capture->waitForPrefix(name + ": cannot connect: broker refused the connection: "))
        << capture->dump();
    const auto line = capture->messages(name + ": cannot connect: ").front();
    // MQTT 3.1.1 has two return codes for a refused login, and which one arrives is up to the
    // broker. Either text is accepted.
    EXPECT_TRUE(line == name + ": cannot connect: broker refused the connection: not authorised" ||
                line == name + ": cannot connect: broker refused the connection: bad user name or password")
        << line;
    EXPECT_FALSE(src->connected.load());
    stopAndJoin(*src);
    for (auto& m : capture->messages()) EXPECT_EQ(m.find("wrong"), std::string::npos) << m;
}

TEST_F(MqttSourceTest, TlsVerifiesTheAuthorityAndTheHostName) {
    TestCa ca(dir);
    Mosquitto broker(dir, {std::nullopt, &ca});
    // The system trust, pointed at the test authority for this process.
    ::setenv("SSL_CERT_FILE", ca.ca.c_str(), 1);
    struct Case {
        std::string host;
        bool trusted;
        bool connects;
    };
    // The first case passes both checks. The second trusts the authority, but the certificate
    // names localhost and not the address. The third has the right name, but its trust file does
    // not exist, so the authority is unknown.
    for (const Case& c :
         {Case{"localhost", true, true}, Case{"127.0.0.1", true, false}, Case{"localhost", false, false}}) {
        SCOPED_TRACE(c.host + (c.trusted ? " trusted" : " untrusted"));
        ::setenv("SSL_CERT_FILE", c.trusted ? ca.ca.c_str() : "/nonexistent/ca.crt", 1);
        // Each round ends with the flag cleared, so it has to be set before the next source
        // starts.
        running.set();
        auto src =
            start(MqttConfiguration{c.host, broker.port(), std::nullopt, std::nullopt, {"t"}, false, true});
        EXPECT_EQ(src->serverUri(), "ssl://" + c.host + ":" + std::to_string(broker.port()));
        const std::string name = "MQTT " + c.host + ":" + std::to_string(broker.port());
        if (c.connects) {
            ASSERT_TRUE(capture->waitFor(name + ": connected")) << capture->dump();
        } else {
            ASSERT_TRUE(capture->waitForPrefix(name + ": cannot connect: ")) << capture->dump();
            EXPECT_FALSE(src->connected.load());
        }
        stopAndJoin(*src);
        // The first and third cases use the same host and port. Without this, lines from an
        // earlier round could satisfy a later wait.
        capture->clear();
    }
    ::unsetenv("SSL_CERT_FILE");
}

TEST_F(MqttSourceTest, BrokerRestartIsLostThenRestoredAndResubscribed) {
    Mosquitto broker(dir, {});
    const std::string name = "MQTT 127.0.0.1:" + std::to_string(broker.port());
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(broker.port());
    auto src = start(
        MqttConfiguration{"127.0.0.1", broker.port(), std::nullopt, std::nullopt, {"rx/#"}, false, false});
    ASSERT_TRUE(capture->waitFor(name + ": connected"));
    {
        Publisher pub(uri);
        ASSERT_TRUE(deliver(pub, "rx/1", "first"));
    }
    broker.stop();
    ASSERT_TRUE(capture->waitForPrefix(name + ": connection lost: disconnected")) << capture->dump();
    EXPECT_FALSE(src->connected.load());
    broker.start();
    // The source must notice the new broker through its own retries, so this wait is given 60 s.
    ASSERT_TRUE(capture->waitForPrefix(name + ": connection restored after ", 60s)) << capture->dump();
    EXPECT_TRUE(src->connected.load());
    {
        // A clean session: the broker forgot the subscription; only a new subscribe brings this in.
        Publisher pub(uri);
        EXPECT_TRUE(deliver(pub, "rx/2", "second"));
    }
    stopAndJoin(*src);
}

TEST_F(MqttSourceTest, NoBrokerCannotConnectAndStopIsPrompt) {
    // The port was just released and no broker is started on it, so connecting is refused.
    const int port = freePort();
    const std::string name = "MQTT 127.0.0.1:" + std::to_string(port);
    auto src = start(MqttConfiguration{"127.0.0.1", port, std::nullopt, std::nullopt, {"t"}, false, false});
    ASSERT_TRUE(capture->waitForPrefix(name + ": cannot connect: ")) << capture->dump();
    auto t0 = std::chrono::steady_clock::now();
    stopAndJoin(*src);
    // The stop has to cut short a pending retry delay and must not sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    // One line in total: the first failure. Neither the stop nor a retry with the same reason may
    // add another.
    EXPECT_EQ(capture->countStartingWith(name), 1u) << capture->dump();
}

TEST_F(MqttSourceTest, WebSocketTransport) {
    WsBroker broker(dir);
    const std::string name = "MQTT 127.0.0.1:" + std::to_string(broker.port());
    auto src = start(
        MqttConfiguration{"127.0.0.1", broker.port(), std::nullopt, std::nullopt, {"ws/#"}, true, false});
    // The WebSocket address carries the path /mqtt, which the plain and TLS forms do not have. The
    // publisher below must use the same path to reach this broker.
    EXPECT_EQ(src->serverUri(), "ws://127.0.0.1:" + std::to_string(broker.port()) + "/mqtt");
    ASSERT_TRUE(capture->waitFor(name + ": connected")) << capture->dump();
    Publisher pub("ws://127.0.0.1:" + std::to_string(broker.port()) + "/mqtt");
    EXPECT_TRUE(deliver(pub, "ws/x", "#A:over websocket")) << testing::readFile(dir / "ws_broker.log");
    stopAndJoin(*src);
}

}  // namespace
}  // namespace tarvelo
