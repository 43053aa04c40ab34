/*
 * Answers a query for past positions from recording files. piecesOf() uses each file's time index
 * to pick the byte ranges that may hold the period, and a pool of threads decodes them, each piece
 * into the track map of its own PieceReader. The readers share only a count of points found, which
 * stops them all once it passes a limit. After the threads have joined, readHistory() merges the
 * maps by id, sorts and thins each track, and throws HistoryTooLarge if the answer exceeds its
 * limits.
 */
#include "store/history_reader.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "parse/decoders.h"
#include "sources/recorded_line.h"
#include "sources/recording_index.h"
#include "store/track.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

// Lines of several sources reach the recording in the order their readers handed them over, which
// may differ from their arrival order by a little.
constexpr double kSlack = 1.0;
// Decoding stops early when twice the allowed points were found: thinning across the pieces' seams
// takes off only a few, so such a period cannot fit, and the answer says so at once.
constexpr std::size_t kRawPointsFactor = 2;

// A half-open byte range: the byte at `end` belongs to the next piece. Inner cuts fall on index
// offsets, so neighbouring pieces share no line.
struct Piece {
    fs::path file;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

using Tracks = std::unordered_map<std::string, HistoryTrack>;

// The byte ranges of the files that may hold the period, cut at index entries into about `parts`
// pieces of similar size.
std::vector<Piece> piecesOf(const std::vector<fs::path>& files, const HistoryQuery& q, unsigned parts,
                            std::uint64_t* bytes) {
    std::vector<Piece> out;
    *bytes = 0;
    for (const fs::path& file : files) {
        const auto index = loadTimeIndex(file);
        if (index.empty()) continue;
        std::error_code ec;
        const std::uint64_t size = fs::file_size(file, ec);
        if (ec) continue;
        // The last index entry only tells when its step began, so the file is taken to run to the
        // end of that step plus the slack. With a step of 60 and a last entry at 130, that is (2 +
        // 1) * 60 + 1 = 181.
        const double fileEnd = (std::floor(index.back().arrival / kIndexStep) + 1) * kIndexStep + kSlack;
        if (index.front().arrival > q.to + kSlack || fileEnd < q.from - kSlack) continue;
        const std::uint64_t begin = startOffsetFor(index, q.from - kSlack);
        const auto after = std::find_if(index.begin(), index.end(),
                                        [&](const IndexEntry& e) { return e.arrival > q.to + kSlack; });
        // The first entry past the period ends the range; without one the range runs to the size
        // measured above.
        const std::uint64_t end = after == index.end() ? size : after->offset;
        if (end <= begin) continue;
        *bytes += end - begin;
        // The share is worked out for each file, so several files can give more pieces than there
        // are threads. The lower bound of 1 covers ranges shorter than `parts` bytes.
        const std::uint64_t share = std::max<std::uint64_t>((end - begin) / std::max(1u, parts), 1);
        std::uint64_t at = begin;
        for (const IndexEntry& e : index) {
            if (e.offset <= at || e.offset >= end) continue;
            // Cuts at the first entry that is at least a share beyond the last cut; where entries
            // are sparse, pieces grow larger.
            if (e.offset - at >= share) {
                out.push_back({file, at, e.offset});
                at = e.offset;
            }
        }
        out.push_back({file, at, end});
    }
    return out;
}

void thin(std::vector<HistoryPoint>& points, double step) {
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    if (step <= 0 || points.empty()) return;
    // Compacts in place, measuring from the last point kept, not the last one seen. With step 10,
    // times 0, 4, 11, 19, 21 leave 0, 11, 21.
    std::size_t kept = 1;
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i].time >= points[kept - 1].time + step) points[kept++] = points[i];
    points.resize(kept);
}

class PieceReader {
  public:
    PieceReader(const HistoryQuery& q, std::atomic<std::size_t>& raw, std::size_t rawLimit)
        : q_(q), raw_(raw), rawLimit_(rawLimit) {}

    void read(const Piece& piece) {
        std::ifstream in(piece.file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(piece.begin));
        std::string buffer(1 << 20, '\0');
        std::string carry;
        std::uint64_t left = piece.end - piece.begin;
        // The count is shared by all readers, so one busy piece stops the others too. Relaxed
        // order is enough because no other data depends on the count.
        while (left > 0 && in && raw_.load(std::memory_order_relaxed) <= rawLimit_) {
            const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
            in.read(buffer.data(), want);
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) break;
            left -= got;
            std::string_view block(buffer.data(), got);
            std::size_t start = 0;
            for (std::size_t nl; (nl = block.find('\n', start)) != std::string_view::npos; start = nl + 1) {
                // `carry` holds the start of a line that the previous block cut off; it is
                // completed here before being decoded.
                if (!carry.empty()) {
                    carry.append(block.substr(start, nl - start));
                    line(carry);
                    carry.clear();
                } else {
                    line(block.substr(start, nl - start));
                }
            }
            carry.append(block.substr(start));
        }
        // The last line of a file may lack its line end.
        if (!carry.empty()) line(carry);
    }

    Tracks& tracks() { return tracks_; }

  private:
    void line(std::string_view text) {
        const auto rec = readRecordedLine(text);
        // The byte range was widened by the slack and to index entries, so the exact period is
        // enforced line by line here.
        if (!rec || rec->arrival < q_.from || rec->arrival > q_.to) return;
        DecodeResult records;
        try {
            records = parseLine(rec->line, static_cast<std::int64_t>(rec->arrival));
        } catch (const std::exception&) {
            return;  // counted when it was received live; history shows what decodes
        }
        if (!records) return;
        for (const Record& r : *records) {
            const auto lat = r.number("lat"_k), lon = r.number("lon"_k);
            const std::string* id = r.text("unique_id"_k);
            // A NaN latitude would pass the range test, as comparisons with it are false, so
            // finiteness is checked separately.
            if (!lat || !lon || !id || !std::isfinite(*lat) || !std::isfinite(*lon) || std::fabs(*lat) > 90.0)
                continue;
            if (q_.box && !q_.box->contains(*lat, *lon)) continue;
            auto [it, fresh] = tracks_.try_emplace(*id);
            HistoryTrack& t = it->second;
            if (fresh) t.id = *id;
            if (const std::string* icon = r.text("icon"_k)) t.icon = *icon;
            // Thins while reading, to save memory and keep the shared count low. A point older
            // than the last one is let through, because only thin(), after sorting, can judge it.
            if (q_.step > 0 && !t.points.empty() && rec->arrival >= t.points.back().time &&
                rec->arrival < t.points.back().time + q_.step)
                continue;
            auto [alt, unit] = altitudeOf(r);
            // Altitudes in feet become metres: 1000 ft gives 304.8. Other units pass unchanged.
            if (alt && unit && *unit == "ft") *alt *= 0.3048;
            t.points.push_back({rec->arrival, *lat, *lon, alt});
            raw_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    const HistoryQuery& q_;
    std::atomic<std::size_t>& raw_;
    const std::size_t rawLimit_;
    Tracks tracks_;
};

}  // namespace

bool HistoryBox::contains(double lat, double lon) const {
    if (lat < south || lat > north) return false;
    // A west edge greater than the east edge means the box crosses the 180th meridian: with west
    // 170 and east -170, both 175 and -175 are inside and 0 is not.
    return west <= east ? lon >= west && lon <= east : lon >= west || lon <= east;
}

std::vector<fs::path> recordingFiles(const fs::path& recording, int keep) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (fs::exists(recording, ec)) out.push_back(recording);
    // A gap in the numbers does not end the search; later files are still found.
    for (int n = 1; n <= keep; ++n) {
        fs::path p = recording;
        p += "." + std::to_string(n);
        if (fs::exists(p, ec)) out.push_back(p);
    }
    return out;
}

std::vector<HistoryTrack> readHistory(const std::vector<fs::path>& files, const HistoryQuery& query,
                                      const HistoryLimits& limits) {
    const unsigned threads = std::max(1u, limits.threads);
    std::uint64_t bytes = 0;
    const std::vector<Piece> pieces = piecesOf(files, query, threads, &bytes);
    // Checked before any thread starts, so an oversized request costs only the index reads.
    if (bytes > limits.maxBytes)
        throw HistoryTooLarge(
            fmt::format("the period holds {} MB of recordings; at most {} MB are read for one "
                        "answer: ask for a shorter period",
                        bytes >> 20, limits.maxBytes >> 20),
            limits);
    std::atomic<std::size_t> raw{0};
    const std::size_t rawLimit = limits.maxPoints * kRawPointsFactor;
    // One reader per piece, so each track map is touched by a single thread and needs no lock.
    std::vector<PieceReader> readers;
    readers.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) readers.emplace_back(query, raw, rawLimit);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::min<std::size_t>(threads, pieces.size()); ++t)
        pool.emplace_back([&] {
            // Below the sources' and the store's threads: a look back never takes cores from ingest.
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
            // Each index is handed out once, and a thread that finishes early takes the next
            // piece.
            for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();) readers[i].read(pieces[i]);
        });
    for (auto& t : pool) t.join();

    std::map<std::string, HistoryTrack> merged;
    for (PieceReader& r : readers)
        for (auto& [id, t] : r.tracks()) {
            // try_emplace leaves `t` untouched when the id already exists, so its icon and points
            // can still be used below.
            auto [it, fresh] = merged.try_emplace(id, std::move(t));
            if (fresh) continue;
            if (!t.icon.empty()) it->second.icon = t.icon;
            auto& into = it->second.points;
            into.insert(into.end(), t.points.begin(), t.points.end());
        }
    std::vector<HistoryTrack> out;
    out.reserve(merged.size());
    std::size_t points = 0;
    for (auto& [id, t] : merged) {
        // Needed even for tracks thinned while reading: points from different pieces may lie
        // closer than the step at a seam, or be out of order.
        thin(t.points, query.step);
        points += t.points.size();
        out.push_back(std::move(t));
    }
    // The raw count must be tested as well: past that limit the readers stopped early, so the
    // tracks may be incomplete even if they fit. With maxPoints 1000, that happens above 2000 raw
    // points.
    if (points > limits.maxPoints || raw.load() > rawLimit)
        throw HistoryTooLarge(
            fmt::format("the period holds more than {} positions; ask for a shorter period, a "
                        "smaller box or a longer step",
                        limits.maxPoints),
            limits);
    return out;
}

}  // namespace tarvelo
