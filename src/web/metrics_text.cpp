/*
 * Builds one text answer from three inputs: the store's figures, the server's atomic counters and
 * the process's memory size. Each metric is written as a family header followed directly by its
 * samples, all appended to a single string. Label values pass through the escaper on their way in.
 * The counters are read one by one while the server may still be changing them, so the answer is
 * not one consistent instant across metrics.
 */
#include "web/metrics_text.h"

#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

namespace tarvelo {

namespace {

// Must come once before the samples of its name: the format wants HELP and TYPE ahead of them and
// all lines of one metric together.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// In the format string the doubled braces print as literal ones, so name "m", label "source",
// value "a" and 5 give m{source="a"} 5. Only the label's value is escaped; metric and label names
// must already be valid, as the literals passed here are.
template <typename T>
void sample(std::string& out, std::string_view name, std::string_view labelName, std::string_view label,
            T value) {
    fmt::format_to(std::back_inserter(out), "{}{{{}=\"{}\"}} {}\n", name, labelName, escapeLabelValue(label),
                   value);
}

template <typename T>
void sample(std::string& out, std::string_view name, T value) {
    fmt::format_to(std::back_inserter(out), "{} {}\n", name, value);
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// The second field of statm counts resident pages, not bytes, hence the multiplication: 2560 pages
// of 4096 bytes are 10485760. The first field is read only to get past it.
std::optional<std::uint64_t> residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0, residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) return std::nullopt;
    const long page = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which the cast below would turn into a huge factor.
    if (page <= 0) return std::nullopt;
    return residentPages * static_cast<std::uint64_t>(page);
}

std::string metricsText(const StoreMetrics& store, const StreamCounters& stream,
                        std::optional<std::uint64_t> resident) {
    std::string out;
    // Pairs a metric with the member of SourceLineMetrics that holds its count, so that one loop
    // can write the three per-source families.
    struct LineFamily {
        const char* name;
        const char* help;
        std::uint64_t SourceLineMetrics::*count;
    };
    static constexpr LineFamily lineFamilies[] = {
        {"tarvelo_lines_received_total", "Lines received from each source.", &SourceLineMetrics::received},
        {"tarvelo_lines_dropped_total",
         "Lines a source dropped: its queue was full, or the line was bad (longer than 1 MiB, not UTF-8, "
         "or holding a NUL byte).",
         &SourceLineMetrics::dropped},
        {"tarvelo_lines_failed_total",
         "Lines whose decoding failed, malformed lines of a known format among them.",
         &SourceLineMetrics::failed},
    };
    // Families outside, sources inside: the other nesting would scatter the lines of one metric.
    // Without sources, the headers still appear, with no samples under them.
    for (const auto& f : lineFamilies) {
        family(out, f.name, "counter", f.help);
        for (const auto& s : store.sources) sample(out, f.name, "source", s.source, s.*f.count);
    }

    family(out, "tarvelo_records_decoded_total", "counter", "Records decoded, by traffic system.");
    // The index serves both as the enum value and as the position in the array, so the systems
    // must be numbered from 0 without gaps, in the order the store counts them.
    for (std::size_t i = 0; i < kTrafficSystemCount; ++i)
        sample(out, "tarvelo_records_decoded_total", "system", systemName(static_cast<TrafficSystem>(i)),
               store.decoded[i]);
    family(out, "tarvelo_objects", "gauge", "Objects in the store, by traffic system.");
    for (std::size_t i = 0; i < kTrafficSystemCount; ++i)
        sample(out, "tarvelo_objects", "system", systemName(static_cast<TrafficSystem>(i)), store.objects[i]);
    family(out, "tarvelo_objects_refused_total", "counter",
           "New objects refused because the store was full.");
    sample(out, "tarvelo_objects_refused_total", store.refusedObjects);
    family(out, "tarvelo_store_bytes", "gauge",
           "Bytes the store holds for its objects and tracks, counted against its memory budget.");
    sample(out, "tarvelo_store_bytes", store.heldBytes);
    family(out, "tarvelo_store_budget_bytes", "gauge", "The store's memory budget.");
    sample(out, "tarvelo_store_budget_bytes", store.budgetBytes);
    family(out, "tarvelo_track_points_trimmed_total", "counter",
           "Track points given up, oldest first, to keep the store within its memory budget.");
    sample(out, "tarvelo_track_points_trimmed_total", store.trimmedTrackPoints);

    family(out, "tarvelo_websocket_clients", "gauge", "Pages connected to the live stream.");
    // Relaxed loads are enough here, since each counter is reported by itself and no other data is
    // read on the strength of its value.
    sample(out, "tarvelo_websocket_clients", stream.clients.load(std::memory_order_relaxed));
    family(out, "tarvelo_stream_snapshots_skipped_total", "counter",
           "Live stream snapshots a page missed because it was still receiving the one before; it gets "
           "the newest when it is ready again.");
    sample(out, "tarvelo_stream_snapshots_skipped_total",
           stream.snapshotsSkipped.load(std::memory_order_relaxed));
    family(out, "tarvelo_stream_snapshot_bytes", "gauge",
           "Bytes of live stream snapshots held now: the newest of each view and those still being sent "
           "to pages.");
    sample(out, "tarvelo_stream_snapshot_bytes", stream.snapshotBytes.load(std::memory_order_relaxed));
    family(out, "tarvelo_snapshot_build_seconds", "summary",
           "Time spent building the live stream's object lists.");
    // The counter holds whole nanoseconds while the metric is in seconds: 2500000000 is written as
    // 2.5. A summary without quantiles needs just _sum and _count, and their quotient is the mean
    // build time. A build finishing between the two loads may show in one and not yet in the
    // other.
    const auto nanos = stream.snapshotNanoseconds.load(std::memory_order_relaxed);
    sample(out, "tarvelo_snapshot_build_seconds_sum", static_cast<double>(nanos) / 1e9);
    sample(out, "tarvelo_snapshot_build_seconds_count",
           stream.snapshotBuilds.load(std::memory_order_relaxed));
    family(out, "tarvelo_connections_refused_total", "counter",
           "Connections closed as soon as accepted because their address had as many open as it may.");
    sample(out, "tarvelo_connections_refused_total",
           stream.connectionsRefused.load(std::memory_order_relaxed));
    family(out, "tarvelo_heavy_requests_queued_total", "counter",
           "Requests whose cost grows with the number of objects that waited for the same address's "
           "earlier ones to finish.");
    sample(out, "tarvelo_heavy_requests_queued_total",
           stream.heavyRequestsQueued.load(std::memory_order_relaxed));
    family(out, "tarvelo_heavy_requests_waiting", "gauge",
           "Such requests waiting now for the same address's earlier ones.");
    sample(out, "tarvelo_heavy_requests_waiting",
           stream.heavyRequestsWaiting.load(std::memory_order_relaxed));

    // When the size is unknown the family is left out altogether, since a 0 would read as a real
    // measurement.
    if (resident) {
        family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        sample(out, "process_resident_memory_bytes", *resident);
    }
    return out;
}

}  // namespace tarvelo
