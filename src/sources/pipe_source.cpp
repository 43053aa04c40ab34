#include "sources/pipe_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "support/errors.h"
#include "support/log.h"

namespace tarvelo {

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

void PipeSource::readStream(int fd) {
    reader_.reset();
    while (keepRunning()) {
        ssize_t n = ::read(fd, buf_.data(), buf_.size());
        if (n > 0) {
            stampSuccess();
            reader_.feed(buf_.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            // No writer (any more): what the last one left unfinished is all there is of that line.
            // The pipe stays open for the next writer.
            if (reader_.hasPartial()) stampSuccess();
            reader_.endOfStream();
            pause(kPollInterval);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A writer is there and has not written yet.
            if (reader_.handOnStalePartial()) stampSuccess();
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(kPollInterval.count()));
        } else if (errno != EINTR) {
            throw SourceError(std::strerror(errno));
        }
    }
}

bool PipeSource::replaced(const FilePlace& place) const {
    struct stat st {};
    // A path that names nothing for now (the file moved away, its successor not made yet) keeps the
    // open file, which its writer may still be finishing.
    if (::stat(cfg_.filepath.c_str(), &st) != 0) return false;
    return st.st_dev != place.dev || st.st_ino != place.ino;
}

void PipeSource::followFile(int fd, FilePlace& place) {
    while (keepRunning()) {
        ssize_t n = ::read(fd, buf_.data(), buf_.size());
        if (n > 0) {
            place.offset += static_cast<std::uint64_t>(n);
            stampSuccess();
            reader_.feed(buf_.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SourceError(std::strerror(errno));
        }
        // The end of what was written so far. A writer may be in the middle of a line; only a line
        // that stays unfinished is handed on as it stands.
        if (reader_.handOnStalePartial()) stampSuccess();
        struct stat st {};
        if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < place.offset) {
            eventLog().info("%s: the file was cut to %d bytes; reading it again from its start",
                            displayName(), static_cast<long long>(st.st_size));
            reader_.endOfStream();
            if (::lseek(fd, 0, SEEK_SET) < 0) throw SourceError(std::strerror(errno));
            place.offset = 0;
            continue;
        }
        if (replaced(place)) {
            // What was written to the old file before it was moved away is still read.
            while ((n = ::read(fd, buf_.data(), buf_.size())) > 0) {
                stampSuccess();
                reader_.feed(buf_.data(), static_cast<std::size_t>(n));
            }
            eventLog().info("%s: the file was replaced; reading the new one from its start", displayName());
            reader_.endOfStream();
            return;
        }
        pause(kPollInterval);
    }
}

void PipeSource::readerLoop() {
    buf_.resize(64 * 1024);
    while (keepRunning()) {
        std::string failure;
        bool again = false;
        // Non-blocking, so that opening a pipe that has no writer yet does not hold up a stop.
        int fd = ::open(cfg_.filepath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            failure = std::strerror(errno);
        } else {
            try {
                struct stat st {};
                if (::fstat(fd, &st) != 0) throw SourceError(std::strerror(errno));
                if (S_ISREG(st.st_mode)) {
                    FilePlace place{st.st_dev, st.st_ino, 0};
                    // Reopened after a failure: the same file goes on where it was left, with the
                    // unfinished line still waiting in the reader.
                    if (file_ && file_->dev == place.dev && file_->ino == place.ino &&
                        file_->offset <= static_cast<std::uint64_t>(st.st_size)) {
                        place.offset = file_->offset;
                        if (::lseek(fd, static_cast<off_t>(place.offset), SEEK_SET) < 0)
                            throw SourceError(std::strerror(errno));
                    } else {
                        reader_.endOfStream();
                    }
                    file_ = place;
                    log_.up();
                    followFile(fd, *file_);
                    // Replaced: the new file is opened at once and read from its start.
                    file_.reset();
                    again = true;
                } else {
                    file_.reset();
                    log_.up();
                    readStream(fd);
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
            ::close(fd);
            if (!keepRunning()) {
                log_.closed();
                break;
            }
            if (again) continue;
        }
        if (quitting()) break;
        log_.down(failure);
        pause(kRetryPause);
    }
}

}  // namespace tarvelo
