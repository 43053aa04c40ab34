#pragma once
// What the listener and the sessions of one server run share: the options, the application, the
// event loop and the worker pool, every open connection's way to close it, and the live stream's
// snapshot cache and tick. Several threads run the event loop; each connection runs on a strand of
// its own, so the members here are safe from any thread unless a member says otherwise.
//
// Beast and Asio are slow to compile: only the server's own files include this header.

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "support/log.h"
#include "web/heavy_requests.h"
#include "web/snapshot_cache.h"
#include "web/stream_hub.h"
#include "web/web_server.h"

namespace tarvelo {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
inline constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

class WebApp;

// Server messages go to the console, as the event log's lines look.
void consoleLine(LogLevel level, const std::string& message);

struct ServerContext {
    explicit ServerContext(ServerOptions o) : opt(std::move(o)) {}

    ServerOptions opt;
    WebApp* app = nullptr;  // set before the event loop runs, read-only after
    asio::io_context ioc;
    std::optional<asio::thread_pool> pool;
    std::atomic<bool> exitRequested{false};
    SnapshotCache snapshots{ioc};
    StreamHub stream{*this};
    // Declared after the event loop, so gone before it: its waiters' timers are the loop's.
    HeavyRequests heavyRequests{opt.maxHeavyRequestsPerPeer};

    // The connections open now, by peer address; an address without any has no entry. Taken by
    // the listener and given back by sessions on the event loop's other threads.
    std::mutex peerConnectionsMutex_;
    std::map<asio::ip::address, std::size_t> peerConnections;
    // Takes a place for a new connection from `peer`; false when it has as many open as it may.
    bool takePeerPlace(const asio::ip::address& peer) {
        std::lock_guard lk(peerConnectionsMutex_);
        std::size_t& open = peerConnections[peer];
        if (open >= opt.maxConnectionsPerPeer) {
            if (open == 0) peerConnections.erase(peer);
            return false;
        }
        ++open;
        return true;
    }
    void releasePeerPlace(const asio::ip::address& peer) {
        std::lock_guard lk(peerConnectionsMutex_);
        auto it = peerConnections.find(peer);
        if (it != peerConnections.end() && --it->second == 0) peerConnections.erase(it);
    }

    // Keeps a connection's way to close it until the connection ends. `close` is called on the
    // shutdown's thread: it hands the closing to the connection's own strand.
    std::uint64_t addCloser(std::function<void()> close) {
        std::lock_guard lk(closersMutex_);
        const std::uint64_t id = nextId_++;
        closers_[id] = std::move(close);
        return id;
    }
    void removeCloser(std::uint64_t id) {
        std::lock_guard lk(closersMutex_);
        closers_.erase(id);
    }
    // Closes every open connection.
    void closeAll() {
        std::map<std::uint64_t, std::function<void()>> all;
        {
            std::lock_guard lk(closersMutex_);
            all.swap(closers_);
        }
        for (auto& [id, close] : all) close();
    }

    void access(const std::string& peer, std::uint16_t peerPort, const std::string& line) {
        std::string msg = peer + ":" + std::to_string(peerPort) + " - " + line;
        if (opt.accessLog)
            opt.accessLog(msg);
        else
            consoleLine(LogLevel::Info, msg);
    }

    // Runs `f` on a worker thread and resumes on the event loop with its result. `f` captures only
    // references and plain values: g++ 12 destroys a coroutine lambda's captured objects twice
    // when they own memory, so anything with a destructor stays in the caller's frame.
    template <typename F>
    awaitable<std::invoke_result_t<F>> onWorker(F f) {
        co_return co_await asio::co_spawn(
            *pool, [f = std::move(f)]() mutable -> awaitable<std::invoke_result_t<F>> { co_return f(); },
            use_awaitable);
    }

  private:
    std::mutex closersMutex_;
    std::map<std::uint64_t, std::function<void()>> closers_;
    std::uint64_t nextId_ = 0;
};

}  // namespace tarvelo
