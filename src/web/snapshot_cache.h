#pragma once
// The live stream's shared state: the aircraft snapshots of the views that pages watch. A
// snapshot being built for one view is shared by every page with that view that asks meanwhile,
// and the last one of each view is served again for a moment, so that hundreds of pages cost a
// few store queries a second per view instead of two each.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/aircraft_database.h"
#include "store/traffic_queries.h"
#include "web/stream_bounds.h"

namespace tarvelo {

struct ServerContext;

// What one page watches: a source filter and the objects whose popups it shows; where the page
// sent its map's bounds, only the objects inside them (already on the grid) and those it keeps
// in sight wherever they are (its popups' and `kept`).
struct StreamView {
    std::string source;
    std::vector<std::string> popups;
    std::optional<MapBounds> bounds;
    std::vector<std::string> kept;
};

// The view's objects as the store lists them, cut to its bounds, their popups saying who each
// aircraft is where `aircraft` knows it; `listed` gets how many there were before the cut.
std::vector<AircraftEntry> viewEntries(TrafficQueries& traffic, const StreamView& view,
                                       std::size_t* listed = nullptr,
                                       const AircraftDatabase* aircraft = nullptr);

// One text per distinct view: pages whose keys are equal get the same snapshot.
std::string viewKey(const StreamView& view);

class SnapshotCache {
  public:
    explicit SnapshotCache(boost::asio::io_context& ioc) : strand_(boost::asio::make_strand(ioc)) {}

    // The aircraft list of a view as the stream sends it; throws what the query threw. Callable
    // from any strand of the event loop; the cache keeps to a strand of its own, the query itself
    // runs on a worker.
    boost::asio::awaitable<std::shared_ptr<const std::string>> snapshotOf(ServerContext& context,
                                                                          const StreamView& view);

  private:
    boost::asio::awaitable<std::shared_ptr<const std::string>> snapshotOnStrand(ServerContext& context,
                                                                                StreamView view);

    struct PendingSnapshot;
    struct RecentSnapshot {
        std::chrono::steady_clock::time_point at;
        std::shared_ptr<const std::string> text;
    };
    // The store takes in new lines in batches every 50 ms, so a snapshot served again within
    // this time is at most one batch behind.
    static constexpr auto kSnapshotReuse = std::chrono::milliseconds(50);

    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    // By view; touched only on strand_.
    std::map<std::string, std::shared_ptr<PendingSnapshot>> pending_;
    std::map<std::string, RecentSnapshot> recent_;
};

}  // namespace tarvelo
