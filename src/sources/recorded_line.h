#pragma once
// One line of a recording of received lines, as the recorder writes it and a replay reads it:
//
//   ARRIVAL <TAB> SOURCE <TAB> LINE <LF>
//
// ARRIVAL is the Unix time in seconds with six decimals; SOURCE is the source's display name
// ("TCP 127.0.0.1:2000"); LINE is the line as the source handed it over. Inside SOURCE and LINE a
// backslash, a tab, a CR and a LF are written as \\, \t, \r and \n, so every recorded line is
// one text line whatever it carried (an MQTT message may hold several lines).
//
// A recording whose writer was killed may end inside a line. The recorder, opening such a file to
// append, ends that line with kCutLineEnd before it writes new lines: whatever part of a line was
// written, a raw tab and a backslash not starting an escape then keep it from ever reading as a
// recorded line (cut inside LINE, it would otherwise replay as a shorter, wrong line).
//
// No dependencies beyond the standard library: the demo receiver compiles this file too.

#include <optional>
#include <string>
#include <string_view>

namespace tarvelo {

inline constexpr std::string_view kCutLineEnd = "\t\\cut";

struct RecordedLine {
    double arrival = 0.0;
    std::string source;
    std::string line;
};

void appendRecordedLine(std::string& out, double arrival, std::string_view source, std::string_view line);

// The recorded line in `text` (without its LF), or nullopt when `text` is not in that form.
std::optional<RecordedLine> readRecordedLine(std::string_view text);

}  // namespace tarvelo
