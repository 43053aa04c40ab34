#include "sources/mqtt_provider.h"

#include <mqtt/async_client.h>

#include "sources/line_framer.h"
#include "sources/line_text.h"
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

MqttProvider::MqttProvider(MqttConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                           const Clock& clock)
    : ThreadedSource(config, running, queueReceive,
                     "MQTT " + config.broker + ":" + std::to_string(config.port), WhenQueueFull::Drop,
                     "MQTT queue full, dropping message", clock),
      _cfg(std::move(config)) {}

MqttProvider::~MqttProvider() {
    endThread();
}

void MqttProvider::logStarted() {
    eventLog().info("QuorvaneProvider mqtt started on %s @ %d", _cfg.broker, _cfg.port);
}

std::string MqttProvider::serverUri() const {
    std::string scheme = _cfg.websocket ? (_cfg.tls ? "wss" : "ws") : (_cfg.tls ? "ssl" : "tcp");
    std::string host = _cfg.broker;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string uri = scheme + "://" + host + ":" + std::to_string(_cfg.port);
    if (_cfg.websocket) uri += "/mqtt";
    return uri;
}

void MqttProvider::_on_connect() {
    std::shared_ptr<mqtt::async_client> client;
    {
        std::lock_guard lk(_clientLock);
        client = _client;
    }
    if (client && !_cfg.topics.empty()) {
        try {
            // One request for every filter, at QoS 0, after every (re)connection.
            auto topics = mqtt::string_collection::create(_cfg.topics);
            client->subscribe(topics, std::vector<int>(_cfg.topics.size(), 0));
        } catch (const mqtt::exception& e) {
            eventLog().error("%s: subscribe failed: %s", displayName(), failureText(e));
        }
    }
    _log.up();
}

void MqttProvider::_on_refused(const std::string& reason) {
    _log.down("broker refused the connection: " + reason);
}

void MqttProvider::_on_disconnect(const std::string& reason) {
    _log.down(reason.empty() ? std::string("disconnected") : "disconnected (" + reason + ")");
}

void MqttProvider::_on_message(const std::string& payload) {
    stampSuccess();
    if (payload.size() > LineFramer::kMaxLineBytes) {
        reportOverlong();
        return;
    }
    if (utf8Error(payload)) {
        countDropped();
        eventLog().warning("%s: skipped a message that is not valid UTF-8", displayName());
        return;
    }
    queueText(std::string(trimLine(payload)));
}

void MqttProvider::disconnectClient() {
    std::shared_ptr<mqtt::async_client> client;
    {
        std::lock_guard lk(_clientLock);
        client = _client;
    }
    if (!client) return;
    try {
        if (client->is_connected()) client->disconnect()->wait_for(kDisconnectTimeout);
    } catch (const std::exception&) {
        // Already gone: nothing to undo.
    }
}

void MqttProvider::stop() {
    disconnectClient();
}

void MqttProvider::readerLoop() {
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
            if (_cfg.username) builder.user_name(*_cfg.username);
            if (_cfg.password) builder.password(*_cfg.password);
            if (_cfg.tls) {
                // The system's trusted authorities (no trust store named), the chain checked and the
                // broker's host name matched against the certificate.
                builder.ssl(
                    mqtt::ssl_options_builder().enable_server_cert_auth(true).verify(true).finalize());
            }
            auto options = builder.finalize();

            client->set_connected_handler([this](const std::string&) { _on_connect(); });
            client->set_connection_lost_handler([this](const std::string& cause) { _on_disconnect(cause); });
            client->set_message_callback([this](mqtt::const_message_ptr msg) {
                try {
                    _on_message(msg->get_payload_str());
                } catch (const std::exception& e) {
                    // Never let a message take the client's thread down.
                    eventLog().error("%s: message skipped: %s", displayName(), e.what());
                }
            });
            {
                std::lock_guard lk(_clientLock);
                _client = client;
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
                _on_refused(refusalName(rc));
            else if (!quitting())
                _log.down(failureText(e));
        } catch (const std::exception& e) {
            if (!quitting()) _log.down(e.what());
        }
        if (client) {
            client->disable_callbacks();
            std::lock_guard lk(_clientLock);
            _client.reset();
        }
        client.reset();
        pause(kRetryPause);
    }
    // Stopping: disconnect (silently: the store is stopping) and tear the client down, which ends
    // its network thread.
    disconnectClient();
    std::shared_ptr<mqtt::async_client> client;
    {
        std::lock_guard lk(_clientLock);
        client.swap(_client);
    }
    if (client) client->disable_callbacks();
    _log.closed();
}

}  // namespace tarvelo
