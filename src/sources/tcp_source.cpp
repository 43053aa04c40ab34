#include "sources/tcp_source.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/errors.h"
#include "support/log.h"

namespace tarvelo {

namespace {

std::string errnoText(int err) {
    return std::strerror(err);
}

class AddrInfo {
  public:
    AddrInfo(const std::string& host, long long port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        const std::string service = std::to_string(port);
        int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list_);
        if (rc != 0) throw SourceError(rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc));
    }
    ~AddrInfo() {
        if (list_) freeaddrinfo(list_);
    }
    AddrInfo(const AddrInfo&) = delete;
    AddrInfo& operator=(const AddrInfo&) = delete;
    const addrinfo* get() const { return list_; }

  private:
    addrinfo* list_ = nullptr;
};

}  // namespace

// A full queue holds the reader, so unread bytes pile up in the socket and TCP flow control slows
// the sender.
TcpSource::TcpSource(TcpConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                     const Clock& clock)
    : ThreadedSource(config, running, queueReceive, "TCP " + config.ip + ":" + std::to_string(config.port),
                     WhenQueueFull::Wait, "TCP queue full, dropping line", clock),
      cfg_(std::move(config)) {}

// endThread is called here and not left to a base destructor, where this class's wakeReader would
// no longer be reached. The event descriptor is closed last because both the waking thread and the
// reader use it until the join.
TcpSource::~TcpSource() {
    endThread();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TcpSource::logStarted() {
    eventLog().info("QuorvaneProvider tcp started on %s @ %d", cfg_.ip, cfg_.port);
}

void TcpSource::prepareThread() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void TcpSource::stop() {
    wakeReader();
    // A reader that waits for room in the queue looks at the running flag again.
    queueReceive.wake();
}

// stopped_ covers a stop that falls between creating a socket and publishing it in sock_:
// connectSocket checks it under the same lock. The event is never read back, so wakeFd_ stays
// readable and every later poll returns at once.
void TcpSource::wakeReader() {
    std::lock_guard lk(sockLock_);
    stopped_ = true;
    // Only shut down here: the reader closes the descriptor itself, so it can never be closed twice or
    // reused by another open while the reader still polls it.
    if (sock_ >= 0) ::shutdown(sock_, SHUT_RDWR);
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }
}

// Clearing sock_ under the lock keeps wakeReader from shutting down a descriptor number that has
// since been given to something else. A second call does nothing.
void TcpSource::closeSocket() {
    std::lock_guard lk(sockLock_);
    if (sock_ >= 0) {
        ::close(sock_);
        sock_ = -1;
    }
}

int TcpSource::connectSocket() {
    AddrInfo addrs(cfg_.ip, cfg_.port);
    std::string lastFailure = "no address to connect to";
    for (const addrinfo* ai = addrs.get(); ai && keepRunning(); ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastFailure = errnoText(errno);
            continue;
        }
        {
            // Published before connecting, so that stop can reach an attempt that hangs.
            std::lock_guard lk(sockLock_);
            if (stopped_) {
                ::close(fd);
                break;
            }
            sock_ = fd;
        }
        int err = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) < 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
                int rc;
                do {
                    rc = ::poll(fds, 2, static_cast<int>(kConnectTimeout.count()));
                } while (rc < 0 && errno == EINTR);
                if (rc == 0) {
                    err = ETIMEDOUT;
                } else if (rc < 0) {
                    err = errno;
                } else if (fds[1].revents) {
                    err = ECANCELED;
                } else {
                    socklen_t len = sizeof err;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
                }
            }
        }
        if (err == 0) return fd;
        closeSocket();
        lastFailure = err == ETIMEDOUT ? "timed out" : errnoText(err);
    }
    throw SourceError(lastFailure);
}

void TcpSource::keepAlive(int fd) {
    // The operating system probes a peer that has been silent for a while and reports a peer that
    // stopped answering as a failed read; a quiet receiver that is still there answers the probes.
    int on = 1;
    int idle = static_cast<int>(kKeepAliveIdle.count());
    int interval = static_cast<int>(kKeepAliveInterval.count());
    int probes = kKeepAliveProbes;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

TcpSource::End TcpSource::readLines(int fd) {
    reader_.reset();
    const int idleMs = cfg_.idleTimeout > 0 ? static_cast<int>(cfg_.idleTimeout * 1000) : -1;
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int rc = ::poll(fds, 2, idleMs);
        if (rc < 0) {
            if (errno == EINTR) continue;
            throw SourceError(errnoText(errno));
        }
        if (rc == 0) return End::Idle;
        // A stop shuts the socket down as well, so the read below sees the end at once.
        ssize_t n = ::recv(fd, buf_.data(), buf_.size(), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                if (fds[1].revents) return End::Closed;
                continue;
            }
            throw SourceError(errnoText(errno));
        }
        if (n == 0) {
            if (reader_.hasPartial()) stampSuccess();
            reader_.endOfStream();
            return End::Closed;
        }
        stampSuccess();
        quietSpell_ = false;
        reader_.feed(buf_.data(), static_cast<std::size_t>(n));
    }
}

void TcpSource::readerLoop() {
    buf_.resize(64 * 1024);
    while (keepRunning()) {
        std::string failure;
        bool idle = false;
        try {
            int fd = connectSocket();
            keepAlive(fd);
            log_.up();
            idle = readLines(fd) == End::Idle;
            failure = "connection closed by the other side";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        closeSocket();
        if (quitting()) break;
        if (idle) {
            // A receiver with nothing to send (a quiet night, a remote site) is no outage: the
            // connection is made again at once, so that its next lines find a reader. Said once
            // per quiet spell; a failure to connect again is logged as the loss it then is.
            if (!quietSpell_)
                eventLog().info("%s: no data for %d s, connecting again", displayName(), cfg_.idleTimeout);
            quietSpell_ = true;
            continue;
        }
        log_.down(failure);
        pause(kRetryPause);
    }
    closeSocket();
}

}  // namespace tarvelo
