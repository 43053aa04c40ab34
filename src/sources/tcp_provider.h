#pragma once
// Line source for a receiver that serves its lines on a TCP port; connects again after every loss.

#include <memory>
#include <mutex>
#include <vector>

#include "sources/threaded_source.h"

namespace tarvelo {

class TcpProvider final : public ThreadedSource {
  public:
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kReadTimeout{5000};
    static constexpr std::chrono::milliseconds kRetryPause{5000};

    TcpProvider(TcpConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                const Clock& clock = SystemClock::instance());
    ~TcpProvider() override;

    bool hasStop() const override { return true; }
    // Ends the current connection at once and lets the reader finish; the store calls it after
    // clearing the running flag.
    void stop() override;

  protected:
    void readerLoop() override;
    void logStarted() override;
    const char* threadName() const override { return "tcp-reader"; }
    void wakeReader() override;
    void prepareThread() override;

  private:
    int connectSocket();
    // Reads until end of stream (returns) or a failure (throws).
    void readLines(int fd);
    void closeSocket();

    const TcpConfiguration _cfg;
    std::mutex _sockLock;
    int _sock = -1;
    bool _stopped = false;
    int _wakeFd = -1;
    std::vector<char> _buf;
};

}  // namespace tarvelo
