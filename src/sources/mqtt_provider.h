#pragma once
// Line source for receivers that publish their lines to an MQTT broker. The MQTT client runs its
// own network thread, keeps the connection alive and reconnects by itself; this source's thread
// only makes the first connection, retrying until one succeeds.

#include <memory>
#include <mutex>
#include <string>

#include "sources/threaded_source.h"

namespace mqtt {
class async_client;
}

namespace tarvelo {

class MqttProvider final : public ThreadedSource {
  public:
    static constexpr std::chrono::milliseconds kRetryPause{5000};
    static constexpr std::chrono::seconds kKeepAlive{60};

    MqttProvider(MqttConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                 const Clock& clock = SystemClock::instance());
    ~MqttProvider() override;

    bool hasStop() const override { return true; }
    // Disconnects the client (a failure of that is ignored) and ends its network thread.
    void stop() override;

    // "tcp://host:port", "ssl://…", "ws://host:port/mqtt" or "wss://…": never holds credentials.
    std::string serverUri() const;

    // The callbacks the client calls on its network thread.
    void _on_connect();
    void _on_refused(const std::string& reason);
    void _on_disconnect(const std::string& reason);
    void _on_message(const std::string& payload);

  protected:
    void readerLoop() override;
    void logStarted() override;
    const char* threadName() const override { return "mqtt-supervisor"; }
    void wakeReader() override { stop(); }

  private:
    void disconnectClient();

    const MqttConfiguration _cfg;
    std::mutex _clientLock;
    std::shared_ptr<mqtt::async_client> _client;
};

}  // namespace tarvelo
