#pragma once
// The live stream's one tick: every cadence, one snapshot per distinct view that open pages watch,
// and the same bytes handed to every page with that view. A page's snapshots therefore leave on
// the tick, whatever the other pages cost, and a page still busy with the last one misses a tick
// instead of holding up the others or queueing old snapshots.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "web/compact_stream.h"
#include "web/snapshot_cache.h"

namespace tarvelo {

struct ServerContext;

// One tick's snapshot of one view.
struct TickSnapshot {
    std::chrono::steady_clock::time_point due;    // when the tick was due
    std::shared_ptr<const std::string> text;      // for the view's plain pages; null when the query failed
    std::shared_ptr<const CompactFrames> frames;  // for its compact pages; null when the query failed
    std::string error;                            // the failure's text then
};

// What the tick knows of a page.
class StreamPage {
  public:
    virtual ~StreamPage() = default;
    // A tick's snapshot for the view of this generation; called on the tick's strand.
    virtual void offer(std::shared_ptr<const TickSnapshot> snapshot, std::uint64_t viewGeneration) = 0;
};

class StreamHub {
  public:
    explicit StreamHub(ServerContext& context);

    // Starts ticking; called once, before the event loop runs.
    void start();
    // Stops ticking; from any thread.
    void stop();

    // A page from now on gets the ticks' snapshots of this view; returns its membership's id.
    std::uint64_t join(std::weak_ptr<StreamPage> page, StreamView view, std::uint64_t viewGeneration,
                       bool compact = false);
    void changeView(std::uint64_t id, StreamView view, std::uint64_t viewGeneration);
    void leave(std::uint64_t id);

    // The compact stream's newest snapshot of a view, encoded now where the view has none yet:
    // what a compact page gets at once, from which the ticks' change frames go on. Throws what
    // the query threw.
    boost::asio::awaitable<std::shared_ptr<const CompactFrames>> compactFrames(const StreamView& view);

  private:
    struct Member {
        std::weak_ptr<StreamPage> page;
        StreamView view;
        std::uint64_t generation = 0;
        bool compact = false;
    };
    struct ViewGroup;

    boost::asio::awaitable<void> tickLoop();
    boost::asio::awaitable<void> serveView(std::chrono::steady_clock::time_point due,
                                           std::shared_ptr<ViewGroup> group);

    ServerContext& context_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::steady_timer timer_;  // on strand_
    bool stopped_ = false;             // on strand_

    std::mutex membersMutex_;
    std::map<std::uint64_t, Member> members_;
    std::uint64_t nextId_ = 0;
    // One per view that compact pages watch, by view key; dropped at the first tick without them.
    // Guarded by membersMutex_.
    std::map<std::string, std::shared_ptr<CompactEncoder>> encoders_;
};

}  // namespace tarvelo
