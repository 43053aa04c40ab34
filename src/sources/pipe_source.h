#pragma once
// Line source for a named pipe or a plain file that another program writes into. A pipe is read
// across its writers, one after another. A file is read once to its end and then followed as it
// grows (like tail -F): it is read again from its beginning only when it was replaced by another
// file or cut shorter, and a reopening after a failure goes on where the reading stopped.

#include <sys/types.h>

#include <cstdint>
#include <optional>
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
    // Which file the path named when it was opened, and how far it has been read.
    struct FilePlace {
        dev_t dev = 0;
        ino_t ino = 0;
        std::uint64_t offset = 0;
    };

    // Reads a pipe (or another stream) until a failure (throws) or the stop.
    void readStream(int fd);
    // Reads a plain file until it is replaced (returns), a failure (throws) or the stop.
    void followFile(int fd, FilePlace& place);
    // The file the path names now differs from the one open: replaced, or moved away and a new one
    // made in its place.
    bool replaced(const FilePlace& place) const;

    const PipeConfiguration cfg_;
    std::vector<char> buf_;
    // The plain file being read, kept across a reopening after a failure.
    std::optional<FilePlace> file_;
};

}  // namespace tarvelo
