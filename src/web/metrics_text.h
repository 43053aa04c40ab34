#pragma once
// The program's figures in the Prometheus text format, for GET /metrics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/traffic_service.h"

namespace tarvelo {

// What the server adds to the figures (the live stream and the listener); the server counts, the
// metrics route reads.
struct StreamCounters {
    std::atomic<std::int64_t> clients{0};  // WebSocket pages connected now
    std::atomic<std::uint64_t> snapshotBuilds{0};
    std::atomic<std::uint64_t> snapshotNanoseconds{0};  // summed over all builds
    // Connections closed on accept because their address had as many open as it may.
    std::atomic<std::uint64_t> connectionsRefused{0};
    // Ticks a page missed because the previous snapshot was still being sent to it.
    std::atomic<std::uint64_t> snapshotsSkipped{0};
    // Bytes of the snapshots held now: the newest of each view and those still being sent.
    std::atomic<std::uint64_t> snapshotBytes{0};
    // Heavy requests (heavy_requests.h) that waited for their peer's earlier ones, and those
    // waiting now.
    std::atomic<std::uint64_t> heavyRequestsQueued{0};
    std::atomic<std::int64_t> heavyRequestsWaiting{0};

    void addSnapshotBuild(std::chrono::steady_clock::duration took) {
        snapshotBuilds.fetch_add(1, std::memory_order_relaxed);
        snapshotNanoseconds.fetch_add(
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()),
            std::memory_order_relaxed);
    }
};

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value with backslash, double quote and line feed escaped as the format wants.
std::string escapeLabelValue(std::string_view value);

// The process's resident set size in bytes, or nullopt where it cannot be read.
std::optional<std::uint64_t> residentBytes();

std::string metricsText(const StoreMetrics& store, const StreamCounters& stream,
                        std::optional<std::uint64_t> resident);

}  // namespace tarvelo
