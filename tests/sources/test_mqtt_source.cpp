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

#include "mqtt_broker.h"
#include "source_test_support.h"

#ifndef TARVELO_SOURCE_DIR
#error "TARVELO_SOURCE_DIR must name the source tree"
#endif

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using testing::accepts;
using testing::ChildProcess;
using testing::freePort;
using testing::Mosquitto;
using testing::Publisher;
using testing::ScopedCapture;
using testing::TempDir;
using testing::TestCa;
using testing::waitForLines;
using testing::waitUntil;

// The constructor returns only once the port accepts connections, so a test can start its source
// straight away. If that takes more than 30 s it throws, with the script's log in the message.
class WsBroker {
  public:
    // The port is picked before the script runs and handed to it as an argument, so the test and
    // the broker agree on it without reading the script's output.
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

// Each test's source is a local of the test body, so it is destroyed before the flag and the queue
// it was given. Tests follow the source's progress through its log lines in the capture and its
// lines in the queue.
class MqttSourceTest : public ::testing::Test {
  protected:
    std::unique_ptr<MqttSource> start(MqttConfiguration cfg) {
        auto p = std::make_unique<MqttSource>(std::move(cfg), running, queue);
        p->startThread();
        return p;
    }
    // The flag is cleared before stop(), so that a thread woken by stop() finds it clear and does
    // not carry on. It stays clear afterwards: a test that starts a second source must set it
    // again.
    void stopAndJoin(MqttSource& p) {
        running.clear();
        p.stop();
        p.join();
    }
    // Publishes until the source has queued the marker: the subscription may still be on its way.
    bool deliver(Publisher& pub, const std::string& topic, const std::string& marker) {
        // Each round empties the queue, so lines queued ahead of the marker are lost to the
        // caller. The marker is compared as a whole line, so it must hold no line break and no
        // blanks at its ends, which the source would cut off.
        return waitUntil(
            [&] {
                pub.publish(topic, marker);
                std::this_thread::sleep_for(100ms);
                for (auto& l : testing::drain(queue))
                    if (l == marker) return true;
                return false;
            },
            30s);
    }

    TempDir dir;
    RunningFlag running;
    LineQueue queue;
    ScopedCapture capture;
};

TEST_F(MqttSourceTest, PlainBrokerDeliversTrimmedPayloadsOfSubscribedTopics) {
    // Both counts are taken before the broker and the source exist, so the comparison at the end
    // covers what either of them opened.
    const int threadsBefore = testing::threadCount();
    const int fdsBefore = testing::openFdCount();
    auto broker = std::make_unique<Mosquitto>(dir, Mosquitto::Options{});
    const std::string name = "MQTT 127.0.0.1:" + std::to_string(broker->port());
    // The last two flags choose the transport: the first is WebSocket, the second TLS. Both false
    // gives plain TCP.
    auto src = start(MqttConfiguration{
        "127.0.0.1", broker->port(), std::nullopt, std::nullopt, {"rx/a", "rx/b/#"}, false, false});
    EXPECT_EQ(src->displayName(), name);
    EXPECT_EQ(
        capture->count("QuorvaneProvider mqtt started on 127.0.0.1 @ " + std::to_string(broker->port())), 1u);
    ASSERT_TRUE(capture->waitFor(name + ": connected")) << capture->dump();
    // Read without waiting: the flag must already be set when the "connected" line is logged.
    EXPECT_TRUE(src->connected.load());
    {
        // The block ends the publisher's own connection before threads and descriptors are counted
        // again.
        Publisher pub("tcp://127.0.0.1:" + std::to_string(broker->port()));
        ASSERT_TRUE(deliver(pub, "rx/a", "ready"));
        // This topic matches neither filter. Were it delivered, it would come ahead of "#A:one" in
        // the list compared below.
        pub.publish("rx/other", "not subscribed");
        pub.publish("rx/a", "  #A:one  \r\n");
        // Three levels below "rx" in one message: the "#" filter has to cover every level under
        // "rx/b", and the payload has to come out as three lines.
        pub.publish("rx/b/deep/x", "{\"a\":1}\n{\"b\":2}\n{\"c\":3}");
        pub.publish("rx/a", "bad \xff payload");
        pub.publish("rx/b/y", "");
        pub.publish("rx/a", "after");
        // The lines of a message go out one by one, and a bad one costs only itself.
        pub.publish("rx/a", "good\nbad \xff line\r\nlast of three");
        std::vector<std::string> got;
        // Eight lines: one trimmed, three from the JSON message, one empty from the empty payload,
        // "after", and the two good ones of the last message. The two bad lines add nothing.
        ASSERT_TRUE(waitForLines(queue, got, 8));
        EXPECT_EQ(got, (std::vector<std::string>{"#A:one", "{\"a\":1}", "{\"b\":2}", "{\"c\":3}", "", "after",
                                                 "good", "last of three"}));
    }
    // The position counts from the start of the line, not of the payload. In the last message the
    // bad byte is at 9 in the payload but at 4 in its line, so both bad lines give the same text
    // and the count is 2.
    EXPECT_EQ(capture->count(
                  name + ": dropped a line that is not valid UTF-8: 'utf-8' codec can't decode byte 0xff in "
                         "position 4: invalid start byte"),
              2u)
        << capture->dump();
    EXPECT_EQ(src->counts.dropped.load(), 2u);
    EXPECT_FALSE(std::isnan(src->lastSuccessTime.load()));
    // Taken before the stop and compared after it: a stop that was asked for must log nothing, not
    // even a lost connection.
    const auto logged = capture->countStartingWith(name);
    stopAndJoin(*src);
    EXPECT_FALSE(src->connected.load());
    EXPECT_EQ(capture->countStartingWith(name), logged) << capture->dump();
    src.reset();
    broker.reset();
    EXPECT_TRUE(waitUntil([&] { return testing::threadCount() == threadsBefore; }, 10s))
        << testing::threadCount() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(waitUntil([&] { return testing::openFdCount() == fdsBefore; }, 10s))
        << testing::openFdCount() << " descriptors, " << fdsBefore << " before";
}

// With no topics there is no subscription to wait for, and "connected" must still be logged.
TEST_F(MqttSourceTest, EmptyTopicListConnectsWithoutSubscribing) {
    Mosquitto broker(dir, {});
    auto src =
        start(MqttConfiguration{"127.0.0.1", broker.port(), std::nullopt, std::nullopt, {}, false, false});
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
    // stopAndJoin cleared the flag, and the second source shares it.
    running.set();
    {
        auto src = start(MqttConfiguration{
            "127.0.0.1", broker.port(), "rx", std::string("wrong-") + secret, {"t"}, false, false});
        ASSERT_TRUE(capture->waitForPrefix(name + ": cannot connect: broker refused the connection: "))
            << capture->dump();
        // rfind with start 0 is a test for a prefix. lastError holds the reason alone, without the
        // "cannot connect: " of the log line.
        EXPECT_EQ(src->lastError()->rfind("broker refused the connection: ", 0), 0u) << *src->lastError();
        EXPECT_FALSE(src->connected.load());
        stopAndJoin(*src);
    }
    // The refused password contains the right one, so this single search catches either of them in
    // a log line.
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
    // MQTT has a return code for each of these two refusals, and either is accepted here.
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
    // One turn of the loop: the host name to connect to, whether the test authority is in the
    // trust file, and the outcome expected.
    struct Case {
        std::string host;
        bool trusted;
        bool connects;
    };
    // The first case passes both checks. The second trusts the authority but uses a name the
    // certificate must not match; the third has the right name but no authority. Each refusal thus
    // comes from one check alone.
    for (const Case& c :
         {Case{"localhost", true, true}, Case{"127.0.0.1", true, false}, Case{"localhost", false, false}}) {
        SCOPED_TRACE(c.host + (c.trusted ? " trusted" : " untrusted"));
        ::setenv("SSL_CERT_FILE", c.trusted ? ca.ca.c_str() : "/nonexistent/ca.crt", 1);
        running.set();
        // SSL_CERT_FILE is set before this, because OpenSSL looks at it when it loads the default
        // trust.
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
        // The first and third cases log under the same name, so the lines of one turn must not be
        // left for the next.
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
    // The publisher is already gone, so the source is the client that sees the broker go. The
    // broker must return on the same port, since the source keeps its address.
    broker.stop();
    ASSERT_TRUE(capture->waitForPrefix(name + ": connection lost: disconnected")) << capture->dump();
    EXPECT_FALSE(src->connected.load());
    broker.start();
    // The wait is longer here because the source has to get through its pause between attempts
    // first. A return after a loss is logged as "restored", not as a new "connected".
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
    const int port = freePort();
    const std::string name = "MQTT 127.0.0.1:" + std::to_string(port);
    auto src = start(MqttConfiguration{"127.0.0.1", port, std::nullopt, std::nullopt, {"t"}, false, false});
    ASSERT_TRUE(capture->waitForPrefix(name + ": cannot connect: ")) << capture->dump();
    auto t0 = std::chrono::steady_clock::now();
    stopAndJoin(*src);
    // The source has just failed and has no connection to close, so stop() must cut short its wait
    // for the next attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    // The one line is the failed attempt; the stop adds none.
    EXPECT_EQ(capture->countStartingWith(name), 1u) << capture->dump();
}

TEST_F(MqttSourceTest, WebSocketTransport) {
    WsBroker broker(dir);
    const std::string name = "MQTT 127.0.0.1:" + std::to_string(broker.port());
    auto src = start(
        MqttConfiguration{"127.0.0.1", broker.port(), std::nullopt, std::nullopt, {"ws/#"}, true, false});
    // WebSocket without TLS gives the ws scheme and adds the path "/mqtt". The publisher below
    // uses the same address, so both ends of the delivery go over WebSocket.
    EXPECT_EQ(src->serverUri(), "ws://127.0.0.1:" + std::to_string(broker.port()) + "/mqtt");
    ASSERT_TRUE(capture->waitFor(name + ": connected")) << capture->dump();
    Publisher pub("ws://127.0.0.1:" + std::to_string(broker.port()) + "/mqtt");
    EXPECT_TRUE(deliver(pub, "ws/x", "#A:over websocket")) << testing::readFile(dir / "ws_broker.log");
    stopAndJoin(*src);
}

}  // namespace
}  // namespace tarvelo
