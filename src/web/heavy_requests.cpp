#include "web/heavy_requests.h"

#include "web/metrics_text.h"
#include "web/server_context.h"

namespace tarvelo {

struct HeavyRequests::Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : wake(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;  // cancelled on the waiter's executor when it is let in
    bool admitted = false;    // under mutex_
};

awaitable<void> HeavyRequests::enter(const asio::ip::address& peer, StreamCounters& counters) {
    const auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lk(mutex_);
        Peer& p = peers_[peer];
        if (p.inFlight < perPeer_) {
            ++p.inFlight;
            co_return;
        }
        waiter = std::make_shared<Waiter>(executor);
        p.waiting.push_back(waiter);
    }
    counters.heavyRequestsQueued.fetch_add(1, std::memory_order_relaxed);
    counters.heavyRequestsWaiting.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        co_await waiter->wake.async_wait(tuple_awaitable);
        std::lock_guard lk(mutex_);
        if (waiter->admitted) break;
    }
    counters.heavyRequestsWaiting.fetch_sub(1, std::memory_order_relaxed);
}

void HeavyRequests::leave(const asio::ip::address& peer) {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lk(mutex_);
        auto it = peers_.find(peer);
        if (it == peers_.end()) return;
        Peer& p = it->second;
        if (!p.waiting.empty()) {
            // The place passes to the next request as it is: the count in flight stays.
            next = std::move(p.waiting.front());
            p.waiting.pop_front();
            next->admitted = true;
        } else if (--p.inFlight == 0) {
            peers_.erase(it);
        }
    }
    // The timer is touched only on its own executor, where the waiter's wait was started.
    if (next) asio::post(next->wake.get_executor(), [next] { next->wake.cancel(); });
}

}  // namespace tarvelo
