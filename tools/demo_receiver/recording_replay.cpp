/*
 * Turns a recording into lines with offsets: it parses the non-empty lines, sorts them by arrival
 * and subtracts the earliest time, so the first offset is 0 and later ones never decrease.
 */
#include "recording_replay.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "sources/recorded_line.h"

namespace tarvelo::demo {

std::vector<ReplayLine> loadRecording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    struct Stamped {
        double arrival;
        std::string text;
    };
    std::vector<Stamped> lines;
    std::string text;
    // Empty lines are counted too, so an error names the line's true place in the file.
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        if (text.empty()) continue;
        auto recorded = readRecordedLine(text);
        if (!recorded)
            throw std::runtime_error(path + ":" + std::to_string(number) + ": not a line of a recording");
        lines.push_back({recorded->arrival, std::move(recorded->line)});
    }
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Stamped& a, const Stamped& b) { return a.arrival < b.arrival; });
    std::vector<ReplayLine> out;
    out.reserve(lines.size());
    // Only the text is moved out, so the first arrival stays readable: 100.5 and 102 become 0 and
    // 1.5.
    for (auto& l : lines) out.push_back({l.arrival - lines.front().arrival, std::move(l.text)});
    return out;
}

}  // namespace tarvelo::demo
