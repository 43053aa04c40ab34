#pragma once
// Line source for a named pipe or a plain file that another program writes into: follows it as it
// grows and opens it again, from its beginning, after every failure.

#include <vector>

#include "sources/threaded_source.h"

namespace tarvelo {

class PipeSource final : public ThreadedSource {
  public:
    static constexpr std::chrono::milliseconds kPollInterval{100};
    static constexpr std::chrono::milliseconds kRetryPause{5000};

    PipeSource(PipeConfiguration config, RunningFlag& running, LineQueue& queueReceive,
               const Clock& clock = SystemClock::instance());
    ~PipeSource() override;

  protected:
    void readerLoop() override;
    void logStarted() override;
    const char* threadName() const override { return "pipe-reader"; }

  private:
    void readLines(int fd);

    const PipeConfiguration cfg_;
    std::vector<char> buf_;
};

}  // namespace tarvelo
