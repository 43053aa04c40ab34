#include "sources/mqtt_source.h"

#include <mqtt/async_client.h>

#include "support/log.h"

namespace tarvelo {

namespace {

using namespace std::chrono_literals;

// How long one connection attempt (network, TLS and the broker's answer) may take.
constexpr auto kConnectTimeout = 5s;
constexpr auto kDisconnectTimeout = 2s;

// The names of the refusals of an MQTT 3.1.1 broker (CONNACK return codes 1 to 5).
std::string refusalName(int rc) {
    switch (rc) {
        case 1:
            return "unacceptable protocol version";
        case 2:
            return "identifier rejected";
        case 3:
            return "server unavailable";
        case 4:
            return "bad user name or password";
        case 5:
            return "not authorised";
        default:
            return "refused with code " + std::to_string(rc);
    }
}

// Paho's texts for its own failures ("MQTT error [-1]: TCP/TLS connect failure") read better
// without the numeric prefix; the number stays when there is no text.
std::string failureText(const mqtt::exception& e) {
    std::string msg = e.get_message();
    if (msg.empty()) msg = mqtt::exception::error_str(e.get_return_code());
    if (msg.empty()) msg = e.what();
    return msg;
}

}  // namespace

MqttSource::MqttSource(MqttConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                       const Clock& clock)
    : ThreadedSource(config, running, queueReceive,
                     "MQTT " + config.broker + ":" + std::to_string(config.port), WhenQueueFull::Drop,
                     "MQTT queue full, dropping message", clock),
      cfg_(std::move(config)) {}

MqttSource::~MqttSource() {
    endThread();
}

void MqttSource::logStarted() {
    eventLog().info("QuorvaneProvider mqtt started on %s @ %d", cfg_.broker, cfg_.port);
}

std::string MqttSource::serverUri() const {
    std::string scheme = cfg_.websocket ? (cfg_.tls ? "wss" : "ws") : (cfg_.tls ? "ssl" : "tcp");
    std::string host = cfg_.broker;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string uri = scheme + "://" + host + ":" + std::to_string(cfg_.port);
    if (cfg_.websocket) uri += "/mqtt";
    return uri;
}

void MqttSource::onConnect() {
    std::shared_ptr<mqtt::async_client> client;
    {
        std::lock_guard lk(clientLock_);
        client = client_;
    }
    if (client && !cfg_.topics.empty()) {
        try {
            // One request for every filter, at QoS 0, after every (re)connection.
            auto topics = mqtt::string_collection::create(cfg_.topics);
            client->subscribe(topics, std::vector<int>(cfg_.topics.size(), 0));
        } catch (const mqtt::exception& e) {
            eventLog().error("%s: subscribe failed: %s", displayName(), failureText(e));
        }
    }
    log_.up();
}

void MqttSource::onRefused(const std::string& reason) {
    log_.down("broker refused the connection: " + reason);
}

void MqttSource::onDisconnect(const std::string& reason) {
    log_.down(reason.empty() ? std::string("disconnected") : "disconnected (" + reason + ")");
}

void MqttSource::onMessage(const std::string& payload) {
    stampSuccess();
    // A message is a stream of its own: its lines go out one by one, the last one without a line
    // end too, and a bad line costs only itself. An empty message still counts as one empty line.
    if (payload.empty()) {
        queueLine(payload);
        return;
    }
    reader_.feed(payload);
    reader_.endOfStream();
}

void MqttSource::disconnectClient() {
    std::shared_ptr<mqtt::async_client> client;
    {
        std::lock_guard lk(clientLock_);
        client = client_;
    }
    if (!client) return;
    try {
        if (client->is_connected()) client->disconnect()->wait_for(kDisconnectTimeout);
    } catch (const std::exception&) {
        // Already gone: nothing to undo.
    }
}

void MqttSource::stop() {
    disconnectClient();
}

void MqttSource::readerLoop() {
    while (keepRunning()) {
        std::shared_ptr<mqtt::async_client> client;
        try {
            client = std::make_shared<mqtt::async_client>(serverUri(), "",
                                                          mqtt::create_options(MQTTVERSION_3_1_1));

            auto builder = mqtt::connect_options_builder()
                               .mqtt_version(MQTTVERSION_3_1_1)
                               .clean_session(true)
                               .keep_alive_interval(kKeepAlive)
                               .connect_timeout(kConnectTimeout)
                               .automatic_reconnect(1s, 30s);
            if (cfg_.username) builder.user_name(*cfg_.username);
            if (cfg_.password) builder.password(*cfg_.password);
            if (cfg_.tls) {
                // The system's trusted authorities (no trust store named), the chain checked and the
                // broker's host name matched against the certificate.
                builder.ssl(
                    mqtt::ssl_options_builder().enable_server_cert_auth(true).verify(true).finalize());
            }
            auto options = builder.finalize();

            client->set_connected_handler([this](const std::string&) { onConnect(); });
            client->set_connection_lost_handler([this](const std::string& cause) { onDisconnect(cause); });
            client->set_message_callback([this](mqtt::const_message_ptr msg) {
                try {
                    onMessage(msg->get_payload_str());
                } catch (const std::exception& e) {
                    // Never let a message take the client's thread down.
                    eventLog().error("%s: message skipped: %s", displayName(), e.what());
                }
            });
            {
                std::lock_guard lk(clientLock_);
                client_ = client;
            }

            auto token = client->connect(options);
            bool done = false;
            while (!done && keepRunning()) done = token->wait_for(100ms);
            if (!done) break;  // stopping while connecting; the client is torn down below

            // Connected: the client reconnects by itself from here on.
            while (pause(kRetryPause)) {
            }
            break;
        } catch (const mqtt::exception& e) {
            const int rc = e.get_return_code();
            if (rc >= 1 && rc <= 5)
                onRefused(refusalName(rc));
            else if (!quitting())
                log_.down(failureText(e));
        } catch (const std::exception& e) {
            if (!quitting()) log_.down(e.what());
        }
        if (client) {
            client->disable_callbacks();
            std::lock_guard lk(clientLock_);
            client_.reset();
        }
        client.reset();
        pause(kRetryPause);
    }
    // Stopping: disconnect (silently: the store is stopping) and tear the client down, which ends
    // its network thread.
    disconnectClient();
    std::shared_ptr<mqtt::async_client> client;
    {
        std::lock_guard lk(clientLock_);
        client.swap(client_);
    }
    if (client) client->disable_callbacks();
    log_.closed();
}

}  // namespace tarvelo
