#include "launcher_gui/server_controller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <exception>

#include <fmt/format.h>

namespace tarvelo {

namespace {

std::string errnoText(int err) {
    return fmt::format("[Errno {}] {}", err, std::strerror(err));
}

}  // namespace

std::string checkPortFree(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 1 || port > 65535) return errnoText(EINVAL);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return errnoText(EINVAL);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errnoText(errno);
    std::string result;
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        result = errnoText(errno);
    } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        result = errnoText(errno);
    }
    ::close(fd);
    return result;
}

ServerController::ServerController(ServerBackend& backend, QObject* parent, std::string host)
    : QObject(parent), backend_(backend), host_(std::move(host)) {}

ServerController::~ServerController() {
    if (server_) server_->server->requestExit();
    if (thread_.joinable()) thread_.join();
    for (auto& t : oldThreads_)
        if (t.joinable()) t.join();
    for (auto& t : storeStops_)
        if (t.joinable()) t.join();
}

void ServerController::start(const std::vector<SourceConfiguration>& configs, int port) {
    // Nothing changes when the port is taken: the previous sources and store stay as they were.
    if (std::string err = checkPortFree(host_, port); !err.empty()) {
        emit serverError(QString::fromStdString(err));
        emit serverStopped();
        return;
    }

    backend_.setSources(configs);

    if (thread_.joinable()) {
        // The previous run has as a rule ended (the window starts only after `serverStopped`);
        // a run that has not is left to finish and joined at the end.
        if (server_ && server_->ended.load())
            thread_.join();
        else
            oldThreads_.push_back(std::move(thread_));
    }

    auto run = std::make_shared<Run>();
    try {
        run->server = backend_.makeServer(host_, port);
    } catch (const std::exception& e) {
        emit serverError(QString::fromUtf8(e.what()));
        emit serverStopped();
        return;
    }
    server_ = run;
    thread_ = std::thread([this, run] { runServer(run); });
    pollStarted(run, 0.0);
}

void ServerController::pollStarted(std::shared_ptr<Run> run, double elapsed) {
    // A poll left over from an earlier run has nothing to say about this one.
    if (run != server_) return;
    // An ended run has reported its end itself; checking this first keeps a run that listened
    // for a moment and died from being announced as started after its stop.
    if (run->ended.load()) return;
    if (run->server->started()) {
        emit serverStarted();
        return;
    }
    // The steps of 0.1 add up with rounding error; a hair's tolerance keeps it at 100 polls.
    if (elapsed >= kServerStartTimeout - 1e-9) {
        emit serverError(QStringLiteral("Server did not start within 10 seconds."));
        return;
    }
    QTimer::singleShot(100, this, [this, run, elapsed] { pollStarted(run, elapsed + 0.1); });
}

void ServerController::runServer(std::shared_ptr<Run> run) {
    ServerRunResult result;
    try {
        result = run->server->run();
    } catch (const std::exception& e) {
        result = {ServerRunResult::Kind::Failure, 0, e.what()};
    } catch (...) {
        result = {ServerRunResult::Kind::Failure, 0, "unknown failure"};
    }

    QString error;
    if (result.kind == ServerRunResult::Kind::ExitCode)
        error = QString::fromStdString(fmt::format(
            "Server exited unexpectedly (code {}) -- check the console for details", result.code));
    else if (result.kind == ServerRunResult::Kind::Failure)
        error = QString::fromStdString(result.text);

    // Emitted on the controller's thread, so every receiver sees them there, in this order.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (!error.isNull()) emit serverError(error);
            emit serverStopped();
        },
        Qt::QueuedConnection);
    run->ended.store(true);
}

void ServerController::stop() {
    if (server_) server_->server->requestExit();
    // The sources may take a moment to let go; the window does not wait for them.
    if (auto stopStore = backend_.storeStopper()) storeStops_.emplace_back(std::move(stopStore));
}

void ServerController::requestShow() {
    QMetaObject::invokeMethod(
        this, [this] { emit showRequested(); }, Qt::QueuedConnection);
}

}  // namespace tarvelo
