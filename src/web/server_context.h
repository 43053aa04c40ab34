#pragma once
// What the listener and the sessions of one server run share: the options, the application, the
// event loop and the worker pool, every open connection's way to close it, and the live stream's
// snapshot cache. Touched only on the event-loop thread unless a member says otherwise.
//
// Beast and Asio are slow to compile: only the server's own files include this header.

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "support/log.h"
#include "web/snapshot_cache.h"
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
    WebApp* app = nullptr;
    asio::io_context ioc{1};
    std::optional<asio::thread_pool> pool;
    std::atomic<bool> exitRequested{false};  // set from any thread
    SnapshotCache snapshots;

    // Every open connection's way to close it.
    std::map<std::uint64_t, std::function<void()>> closers;
    std::uint64_t nextId = 0;

    // The connections open now, by peer address; an address without any has no entry.
    std::map<asio::ip::address, std::size_t> peerConnections;
    // Takes a place for a new connection from `peer`; false when it has as many open as it may.
    bool takePeerPlace(const asio::ip::address& peer) {
        std::size_t& open = peerConnections[peer];
        if (open >= opt.maxConnectionsPerPeer) {
            if (open == 0) peerConnections.erase(peer);
            return false;
        }
        ++open;
        return true;
    }
    void releasePeerPlace(const asio::ip::address& peer) {
        auto it = peerConnections.find(peer);
        if (it != peerConnections.end() && --it->second == 0) peerConnections.erase(it);
    }

    std::uint64_t addCloser(std::function<void()> close) {
        const std::uint64_t id = nextId++;
        closers[id] = std::move(close);
        return id;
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
};

}  // namespace tarvelo
