#pragma once
// The requests whose cost grows with the number of objects (the table, the search, the listing
// with popups), counted per peer address. A peer has a few of them worked on at a time; beyond
// that its next ones wait for its own to finish, in the order they came. One computer looping the
// heaviest query on many connections then takes a couple of workers, and every other client's
// requests, and the store's ingest, go on beside it. A waiting request is never refused.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace tarvelo {

struct StreamCounters;

class HeavyRequests {
  public:
    explicit HeavyRequests(std::size_t perPeer) : perPeer_(perPeer < 1 ? 1 : perPeer) {}
    HeavyRequests(const HeavyRequests&) = delete;
    HeavyRequests& operator=(const HeavyRequests&) = delete;

    // Resumes once `peer` may have one more heavy request worked on; waits on the caller's
    // executor. Every enter is followed by one leave for the same peer.
    boost::asio::awaitable<void> enter(const boost::asio::ip::address& peer, StreamCounters& counters);
    // Gives the place to the peer's longest waiting request, if any; from any thread.
    void leave(const boost::asio::ip::address& peer);

  private:
    struct Waiter;
    struct Peer {
        std::size_t inFlight = 0;
        std::deque<std::shared_ptr<Waiter>> waiting;
    };

    const std::size_t perPeer_;
    std::mutex mutex_;
    std::map<boost::asio::ip::address, Peer> peers_;  // peers with a heavy request in flight
};

}  // namespace tarvelo
