/*
 * Keeps a sparse table of arrival times and byte offsets beside a recording, so that a look-up by
 * time can start near the wanted line. loadTimeIndex takes the stored table when it parses and its
 * first and last entries match the recording; otherwise it scans the recording and tries to store
 * the result. startOffsetFor then does a binary search, which relies on arrivals not falling from
 * one entry to the next.
 */
#include "sources/recording_index.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "sources/recorded_line.h"

namespace tarvelo {
namespace {

std::optional<double> arrivalOf(std::string_view line) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    double t = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + tab, t);
    if (ec != std::errc() || end != line.data() + tab) return std::nullopt;
    return t;
}

// All or nothing: one malformed line gives an empty result, as a missing file does, and
// loadTimeIndex then rebuilds.
std::vector<IndexEntry> readIndexFile(const std::filesystem::path& p) {
    std::vector<IndexEntry> out;
    std::ifstream in(p, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const auto sp = line.find(' ');
        if (sp == std::string::npos) return {};
        IndexEntry e;
        const char* b = line.data();
        const auto [t, ec1] = std::from_chars(b, b + sp, e.arrival);
        const auto [o, ec2] = std::from_chars(b + sp + 1, b + line.size(), e.offset);
        if (ec1 != std::errc() || ec2 != std::errc() || t != b + sp || o != b + line.size()) return {};
        if (!out.empty() && (e.offset <= out.back().offset || e.arrival < out.back().arrival)) return {};
        out.push_back(e);
    }
    return out;
}

// The entry points at the start of a recorded line with that arrival.
bool pointsAtItsLine(const std::filesystem::path& recording, const IndexEntry& e, std::uint64_t size) {
    if (e.offset >= size) return false;
    std::ifstream in(recording, std::ios::binary);
    // The byte before must be a LF, or the offset lies inside a line; offset 0 has no byte before
    // it.
    if (e.offset > 0) {
        in.seekg(static_cast<std::streamoff>(e.offset - 1));
        if (in.get() != '\n') return false;
    }
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto t = arrivalOf(line);
    // Exact comparison works because indexLine prints six decimals, as the recording does, so both
    // texts parse to the same double.
    return t && *t == e.arrival;
}

}  // namespace

std::filesystem::path timeIndexPathOf(const std::filesystem::path& recording) {
    std::filesystem::path p = recording;
    p += ".idx";
    return p;
}

std::string indexLine(const IndexEntry& e) {
    char buf[80];
    const int n =
        std::snprintf(buf, sizeof buf, "%.6f %llu\n", e.arrival, static_cast<unsigned long long>(e.offset));
    return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<IndexEntry> scanTimeIndex(const std::filesystem::path& recording) {
    std::vector<IndexEntry> out;
    std::ifstream in(recording, std::ios::binary);
    std::uint64_t offset = 0;
    double next = -1e300;
    // The added 1 is the LF that getline removes; the step also runs on continue, so skipped lines
    // still move the offset.
    for (std::string line; std::getline(in, line); offset += line.size() + 1) {
        const auto t = arrivalOf(line);
        // Cut lines and lines out of order start no entry; a later line of the same step does.
        if (!t || *t < next || (!out.empty() && *t < out.back().arrival)) continue;
        out.push_back({*t, offset});
        // Steps are multiples of kIndexStep, not counted from the last entry: after 1003.5 the
        // next entry needs 1010 or later, so 1007 is passed over and 1010.2 is taken.
        next = (std::floor(*t / kIndexStep) + 1) * kIndexStep;
    }
    return out;
}

std::vector<IndexEntry> loadTimeIndex(const std::filesystem::path& recording) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(recording, ec);
    if (ec || size == 0) return {};
    const auto indexPath = timeIndexPathOf(recording);
    auto index = readIndexFile(indexPath);
    // Only both ends are compared with the recording. One that has grown since still passes; a
    // look-up beyond the last entry then starts there and reads more.
    if (!index.empty() && index.front().offset == 0 && pointsAtItsLine(recording, index.front(), size) &&
        pointsAtItsLine(recording, index.back(), size))
        return index;
    index = scanTimeIndex(recording);
    const auto temporary = std::filesystem::path(indexPath.string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const IndexEntry& e : index) out << indexLine(e);
        // Flushed before the rename so that a failed write, as on a full disk, never replaces the
        // index; the caller still gets the scanned entries.
        if (!out.flush()) {
            std::filesystem::remove(temporary, ec);
            return index;
        }
    }
    // A failed rename is ignored, since it costs only another scan.
    std::filesystem::rename(temporary, indexPath, ec);
    return index;
}

std::uint64_t startOffsetFor(const std::vector<IndexEntry>& index, double from) {
    // Finds the first entry later than `from` and steps back one: with arrivals 1003.5, 1010.2 and
    // 1020.0, 1015 gives the offset of 1010.2, and 1000 gives 0.
    const auto it = std::upper_bound(index.begin(), index.end(), from,
                                     [](double t, const IndexEntry& e) { return t < e.arrival; });
    return it == index.begin() ? 0 : std::prev(it)->offset;
}

}  // namespace tarvelo
