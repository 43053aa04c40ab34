/*
 * The pieces build on each other through files in one TempDir. For TLS, TestCa writes its
 * certificates first, then Mosquitto puts their paths into its configuration, starts the process
 * and blocks until the port accepts connections. Only then can a Publisher connect. The directory
 * must last as long as the broker may be started again, since start() reuses the same
 * configuration and port.
 */
#pragma once
// A real MQTT broker for the tests: mosquitto started on 127.0.0.1 (with credentials or TLS when
// asked), and a publishing client that stands for a receiver.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mqtt/async_client.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "source_test_support.h"
#include "tests/support/free_port.h"

namespace tarvelo::testing {

// One TCP connect to the loopback address, closed at once. If socket() fails, connect() on -1
// fails too and the answer is false.
inline bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// ASSERT_EQ needs a function returning void, so this wrapper lets the constructors below use it.
inline void run(const std::string& cmd) {
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A certificate authority and a broker certificate for "localhost", made for this test only.
struct TestCa {
    // The shell steps are chained with &&, so a failed one stops the rest and run() reports it.
    // The certificate names only the DNS name localhost, so a client that checks host names must
    // connect by that name and not by 127.0.0.1.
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
    struct Options {
        std::optional<std::pair<std::string, std::string>> user;
        // Borrowed, and read only in the Mosquitto constructor; null means a listener without TLS.
        const TestCa* tls = nullptr;
    };
    Mosquitto(const TempDir& dir, Options o)
        : port_(freePort()), conf_(dir / "mosquitto.conf"), log_(dir / "mosquitto.log") {
        // With persistence off, the broker keeps no sessions or retained messages on disk for a
        // later start().
        std::string conf = "user root\npersistence false\nlistener " + std::to_string(port_) + " 127.0.0.1\n";
        if (o.user) {
            const std::string pw = dir / "passwords";
            run("mosquitto_passwd -b -c '" + pw + "' '" + o.user->first + "' '" + o.user->second + "'");
            conf += "allow_anonymous false\npassword_file " + pw + "\n";
        } else {
            conf += "allow_anonymous true\n";
        }
        if (o.tls) conf += "certfile " + o.tls->cert + "\nkeyfile " + o.tls->key + "\n";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before start() launches the broker.
        std::ofstream(conf_) << conf;
        start();
    }
    int port() const { return port_; }
    // Also brings the broker back after stop(). If the port stays shut for 20 seconds, the
    // exception carries the broker's log.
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

// A second, independent client that publishes what a receiver would.
class Publisher {
  public:
    // The client ID is fixed, and a broker drops the older connection when an ID connects twice,
    // so use one Publisher per broker at a time.
    Publisher(const std::string& uri, std::optional<std::pair<std::string, std::string>> user = std::nullopt)
        : client_(uri, "tarvelo-test-publisher", mqtt::create_options(MQTTVERSION_3_1_1)) {
        auto b = mqtt::connect_options_builder().mqtt_version(MQTTVERSION_3_1_1).clean_session(true);
        if (user) b.user_name(user->first).password(user->second);
        client_.connect(b.finalize())->wait_for(20s);
    }
    // A test may have stopped the broker already, and an exception must not leave a destructor.
    ~Publisher() {
        try {
            client_.disconnect()->wait_for(5s);
        } catch (...) {
        }
    }
    // QoS 1 makes the wait end on the broker's acknowledgement. The message is not retained, so a
    // later subscriber will not see it.
    void publish(const std::string& topic, const std::string& payload) {
        client_.publish(topic, payload.data(), payload.size(), 1, false)->wait_for(10s);
    }

  private:
    mqtt::async_client client_;
};

}  // namespace tarvelo::testing
