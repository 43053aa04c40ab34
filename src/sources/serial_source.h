#pragma once
// Line source for a receiver on a serial port (hardware or USB virtual); opens the port again after
// every failure, such as the receiver being unplugged.

#include <vector>

#include "sources/threaded_source.h"

namespace tarvelo {

class SerialSource final : public ThreadedSource {
  public:
    // A line whose bytes pause longer than this is handed on as far as it has come.
    static constexpr std::chrono::milliseconds kReadTimeout = LineReader::kPartialLineWait;
    static constexpr std::chrono::milliseconds kRetryPause{5000};

    SerialSource(SerialConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                 const Clock& clock = SystemClock::instance());
    ~SerialSource() override;

  protected:
    void readerLoop() override;
    void logStarted() override;
    const char* threadName() const override { return "serial-reader"; }

  private:
    const SerialConfiguration cfg_;
    std::vector<char> buf_;
};

}  // namespace tarvelo
