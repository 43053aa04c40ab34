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

class MqttSource final : public ThreadedSource {
  public:
    static constexpr std::chrono::milliseconds kRetryPause{5000};
    static constexpr std::chrono::seconds kKeepAlive{60};

    MqttSource(MqttConfiguration config, RunningFlag& running, LineQueue& queueReceive,
               const Clock& clock = SystemClock::instance());
    ~MqttSource() override;

    bool hasStop() const override { return true; }
    // Disconnects the client (a failure of that is ignored) and ends its network thread.
    void stop() override;

    // "tcp://host:port", "ssl://…", "ws://host:port/mqtt" or "wss://…": never holds credentials.
    std::string serverUri() const;

    // The callbacks the client calls on its network thread.
    void onConnect();
    void onRefused(const std::string& reason);
    void onDisconnect(const std::string& reason);
    void onMessage(const std::string& payload);

  protected:
    void readerLoop() override;
    void logStarted() override;
    const char* threadName() const override { return "mqtt-supervisor"; }
    void wakeReader() override { stop(); }

  private:
    void disconnectClient();

    const MqttConfiguration cfg_;
    std::mutex clientLock_;
    std::shared_ptr<mqtt::async_client> client_;
};

}  // namespace tarvelo
