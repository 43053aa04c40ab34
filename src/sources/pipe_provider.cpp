/*
 * Follows a pipe or file and passes its lines to the queue. The outer loop opens the path; the
 * inner one polls the descriptor, frames the bytes into lines and checks each for valid UTF-8. A
 * read error or a bad line leaves the inner loop as an exception, which the outer loop turns into
 * a down report, a pause and a fresh open.
 */
#include "sources/pipe_provider.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "sources/line_framer.h"
#include "sources/line_text.h"
#include "support/log.h"

namespace tarvelo {

namespace {
struct PipeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace

PipeProvider::PipeProvider(PipeConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                           const Clock& clock)
    : ThreadedSource(config, running, queueReceive, "Pipe " + config.filepath, WhenQueueFull::Wait,
                     "Pipe queue full, dropping line", clock),
      _cfg(std::move(config)) {}

PipeProvider::~PipeProvider() {
    // The thread must end here, while the members and overrides its loop uses still exist; the
    // base destructor runs after they are gone.
    endThread();
}

void PipeProvider::logStarted() {
    eventLog().info("QuorvaneProvider pipe started on %s", _cfg.filepath);
}

void PipeProvider::readLines(int fd) {
    // One framer per open, so a half-read line from a failed descriptor cannot run into the next
    // one's text.
    LineFramer framer(LineEnds::LfCrLfOrCr);
    std::optional<std::string> decodeFailure;
    auto onLine = [&](std::string_view raw) {
        // One block can hold more lines after a bad one; they are discarded, and the throw waits
        // until feed has returned.
        if (decodeFailure) return;
        if (auto bad = utf8Error(raw)) {
            decodeFailure = std::move(bad);
            return;
        }
        queueLine(raw);
    };
    auto onOverlong = [&] { reportOverlong(); };

    while (keepRunning()) {
        // 0 means end of file or a pipe without a writer, EAGAIN a writer with nothing new. Both
        // are waited out, while EINTR just reads again.
        ssize_t n = ::read(fd, _buf.data(), _buf.size());
        if (n > 0) {
            stampSuccess();
            framer.feed(_buf.data(), static_cast<std::size_t>(n), onLine, onOverlong);
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // End of what was written so far: the unfinished line goes out as it stands, then wait
            // for the writer.
            std::string rest;
            if (framer.takePartial(rest)) {
                stampSuccess();
                onLine(rest);
            }
            if (!decodeFailure) pause(kPollInterval);
        } else if (errno != EINTR) {
            throw PipeFailure(std::strerror(errno));
        }
        if (decodeFailure) throw PipeFailure(*decodeFailure);
    }
}

void PipeProvider::readerLoop() {
    _buf.resize(64 * 1024);
    while (keepRunning()) {
        std::string failure;
        // Non-blocking, so that opening a pipe that has no writer yet does not hold up a stop.
        int fd = ::open(_cfg.filepath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            failure = std::strerror(errno);
        } else {
            try {
                _log.up();
                readLines(fd);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            ::close(fd);
            // A stop wins over a failure: when both occur, the source is reported closed, not
            // down.
            if (!keepRunning()) {
                _log.closed();
                break;
            }
        }
        if (quitting()) break;
        _log.down(failure);
        pause(kRetryPause);
    }
}

}  // namespace tarvelo
