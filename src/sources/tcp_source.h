#pragma once
// Line source for a receiver that serves its lines on a TCP port; connects again after every loss.
// A dead peer is found by TCP keep-alive and the system's errors; a connection without data for the
// configured idle time is made again at once, without the pause that follows a failure.

#include <memory>
#include <mutex>
#include <vector>

#include "sources/threaded_source.h"

namespace tarvelo {

class TcpSource final : public ThreadedSource {
  public:
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kRetryPause{5000};
    // A peer that answers no probe for kKeepAliveIdle + kKeepAliveProbes * kKeepAliveInterval
    // (30 s) after its last data is taken as gone.
    static constexpr std::chrono::seconds kKeepAliveIdle{15};
    static constexpr std::chrono::seconds kKeepAliveInterval{5};
    static constexpr int kKeepAliveProbes = 3;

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
    enum class End { Closed, Idle };
    int connectSocket();
    static void keepAlive(int fd);
    // Reads until end of stream (Closed), until no data came for the idle time (Idle) or a failure
    // (throws).
    End readLines(int fd);
    void closeSocket();

    const TcpConfiguration cfg_;
    std::mutex sockLock_;
    int sock_ = -1;
    bool stopped_ = false;
    int wakeFd_ = -1;
    std::vector<char> buf_;
    // No data since the last connection ended for want of it.
    bool quietSpell_ = false;
};

}  // namespace tarvelo
