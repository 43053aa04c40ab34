/*
 * Reads lines from a path that another program fills and queues those that are valid UTF-8.
 * readerLoop owns the descriptor: it opens it, lends it to readLines and closes it whether that
 * returns or throws. readLines returns normally only on a stop, so an exception is what leads to
 * the down report, the pause and the next open.
 */
#include "sources/pipe_source.h"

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
// Takes the reason from readLines to readerLoop, where its text becomes the down message.
struct PipeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace

PipeSource::PipeSource(PipeConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                       const Clock& clock)
    : ThreadedSource(config, running, queueReceive, "Pipe " + config.filepath, WhenQueueFull::Wait,
                     "Pipe queue full, dropping line", clock),
      cfg_(std::move(config)) {}

PipeSource::~PipeSource() {
    // Has to come before the members are destroyed, since the reader loop uses cfg_ and buf_.
    endThread();
}

void PipeSource::logStarted() {
    eventLog().info("QuorvaneProvider pipe started on %s", cfg_.filepath);
}

void PipeSource::readLines(int fd) {
    LineFramer framer(LineEnds::LfCrLfOrCr);
    std::optional<std::string> decodeFailure;
    auto onLine = [&](std::string_view raw) {
        // After the first bad line the rest of the block is dropped, so nothing that follows the
        // fault reaches the queue.
        if (decodeFailure) return;
        if (auto bad = utf8Error(raw)) {
            decodeFailure = std::move(bad);
            return;
        }
        queueLine(raw);
    };
    auto onOverlong = [&] { reportOverlong(); };

    while (keepRunning()) {
        ssize_t n = ::read(fd, buf_.data(), buf_.size());
        if (n > 0) {
            stampSuccess();
            framer.feed(buf_.data(), static_cast<std::size_t>(n), onLine, onOverlong);
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // End of what was written so far: the unfinished line goes out as it stands, then wait
            // for the writer.
            std::string rest;
            // Reached when no more data is ready. The partial line takes the same UTF-8 check as a
            // whole one, so a character cut off here counts as a failure.
            if (framer.takePartial(rest)) {
                stampSuccess();
                onLine(rest);
            }
            // With a failure pending there is no wait, and the throw below follows at once.
            if (!decodeFailure) pause(kPollInterval);
        } else if (errno != EINTR) {
            throw PipeFailure(std::strerror(errno));
        }
        if (decodeFailure) throw PipeFailure(*decodeFailure);
    }
}

void PipeSource::readerLoop() {
    // Sized once and kept across reopens; read never gets more than this per call.
    buf_.resize(64 * 1024);
    while (keepRunning()) {
        std::string failure;
        // Non-blocking, so that opening a pipe that has no writer yet does not hold up a stop.
        int fd = ::open(cfg_.filepath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            failure = std::strerror(errno);
        } else {
            try {
                log_.up();
                readLines(fd);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            ::close(fd);
            if (!keepRunning()) {
                log_.closed();
                break;
            }
        }
        if (quitting()) break;
        log_.down(failure);
        // The next open starts at offset zero, so lines of a plain file that were already queued
        // are read and queued again.
        pause(kRetryPause);
    }
}

}  // namespace tarvelo
