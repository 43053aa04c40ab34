#pragma once
// Line source for a receiver that serves its lines on a TCP port; connects again after every loss.

#include <memory>
#include <mutex>
#include <vector>

#include "sources/threaded_source.h"

namespace tarvelo {

class TcpSource final : public ThreadedSource {
  public:
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kReadTimeout{5000};
    static constexpr std::chrono::milliseconds kRetryPause{5000};

    TcpSource(TcpConfiguration config, RunningFlag& running, LineQueue& queueReceive,
              const Clock& clock = SystemClock::instance());
    ~TcpSource() override;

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

    const TcpConfiguration cfg_;
    std::mutex sockLock_;
    int sock_ = -1;
    bool stopped_ = false;
    int wakeFd_ = -1;
    std::vector<char> buf_;
};

}  // namespace tarvelo
