/*
 * Reads the whole file first, parsing each non-empty line into an arrival time and text or
 * counting it as skipped. Sorting has to wait for the end, since the earliest arrival, which
 * becomes offset zero, may stand anywhere. ReplayTimeline::dueAt searches by halving and relies on
 * the ascending offsets made here.
 */
#include "recording_replay.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "sources/recorded_line.h"

namespace tarvelo::demo {

Recording loadRecording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    struct Stamped {
        double arrival;
        std::string text;
    };
    std::vector<Stamped> lines;
    Recording out;
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        // Blank lines still advance `number`, so reported numbers match the file.
        if (text.empty()) continue;
        // The recorder ends every line with a LF, so a last line without one was cut short, even
        // when what is left of it reads as a line.
        const bool unended = in.eof();
        auto recorded = unended ? std::nullopt : readRecordedLine(text);
        if (!recorded) {
            if (out.firstSkipped.size() < Recording::kNamedSkips) {
                const bool marked = text.ends_with(kCutLineEnd);
                out.firstSkipped.push_back(
                    {number, unended  ? "the last line has no line end (cut off as it was written)"
                             : marked ? "a line cut off as it was written"
                                      : "not a line of a recording"});
            }
            ++out.skipped;
            continue;
        }
        lines.push_back({recorded->arrival, std::move(recorded->line)});
    }
    // getline stops the loop on a read error as well as at the end; unchecked, a partly read file
    // would pass as complete.
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    // An empty file, or one of blank lines only, gives an empty Recording instead of throwing.
    if (lines.empty() && out.skipped > 0) {
        const SkippedLine& first = out.firstSkipped.front();
        throw std::runtime_error(path + ": no line to replay (line " + std::to_string(first.number) + ": " +
                                 first.reason + ")");
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Stamped& a, const Stamped& b) { return a.arrival < b.arrival; });
    out.lines.reserve(lines.size());
    // Arrivals 12.5, 10, 11 sort to 10, 11, 12.5 and become offsets 0, 1, 2.5. Only the text is
    // moved out, so the first arrival stays readable throughout.
    for (auto& l : lines) out.lines.push_back({l.arrival - lines.front().arrival, std::move(l.text)});
    return out;
}

}  // namespace tarvelo::demo
