/*
 * Tallies an object's Remote ID frames by prefix with relaxed atomic increments, and turns the
 * tallies into one line of percentage shares.
 */
#include "parse/object_statistics.h"

#include <fmt/format.h>

namespace tarvelo {

void RemoteIdFramePrefixes::count(const Record& r) {
    // Null when the key is absent or holds a non-text value; such a record changes no counter.
    const std::string* prefix = r.text("frame_prefix"_k);
    if (!prefix) return;
    if (*prefix == "B4")
        b4_.fetch_add(1, std::memory_order_relaxed);
    else if (*prefix == "B5")
        b5_.fetch_add(1, std::memory_order_relaxed);
    else if (*prefix == "WN")
        wn_.fetch_add(1, std::memory_order_relaxed);
    else if (*prefix == "WB")
        wb_.fetch_add(1, std::memory_order_relaxed);
}

std::string RemoteIdFramePrefixes::report() const {
    // Each counter is read once, so shares and total agree even if a frame is counted meanwhile.
    const std::pair<const char*, std::int64_t> counters[] = {
        {"B4", counterB4()}, {"B5", counterB5()}, {"WN", counterWN()}, {"WB", counterWB()}};
    std::int64_t total = 0;
    for (const auto& c : counters) total += c.second;
    if (total <= 0) return {};
    std::string out;
    for (const auto& [name, count] : counters) {
        if (count <= 0) continue;
        // Shares are rounded separately: counts 1, 1, 1 print 33.3% each, adding up to 99.9%.
        double share = 100.0 * static_cast<double>(count) / static_cast<double>(total);
        out += fmt::format("{}: {:.1f}%, ", name, share);
    }
    out += fmt::format("Total: {}", total);
    return out;
}

}  // namespace tarvelo
