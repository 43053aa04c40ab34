/*
 * Turns a received line into a tab-separated text record and back. The writer escapes tabs and
 * line ends inside the fields, so raw tabs only separate; the reader relies on this to split first
 * and unescape afterwards. The writer ends the record with a newline, which the caller must strip
 * before reading, or it becomes part of the line.
 */
#include "sources/recorded_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarvelo {

namespace {

// The backslash is escaped too, or a real tab and a backslash followed by t would read back the
// same.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash with nothing after it makes the whole field invalid, as an unknown escape
        // does.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

void appendRecordedLine(std::string& out, double arrival, std::string_view source, std::string_view line) {
    char stamp[64];
    const int n = std::snprintf(stamp, sizeof stamp, "%.6f\t", arrival);
    out.append(stamp, static_cast<std::size_t>(n));
    appendEscaped(out, source);
    out += '\t';
    appendEscaped(out, line);
    out += '\n';
}

std::optional<RecordedLine> readRecordedLine(std::string_view text) {
    const auto first = text.find('\t');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('\t', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    RecordedLine r;
    const char* begin = text.data();
    const auto [end, ec] = std::from_chars(begin, begin + first, r.arrival);
    // The number must fill its field: 12x stops at the x and is rejected, as is an empty field.
    // The finite check is needed because from_chars accepts inf and nan.
    if (ec != std::errc() || end != begin + first || !std::isfinite(r.arrival)) return std::nullopt;
    // For 1.5, tab, A, tab, B the tabs are at 3 and 5, so the source is one character from 4 and
    // the line starts at 6.
    auto source = unescaped(text.substr(first + 1, second - first - 1));
    auto line = unescaped(text.substr(second + 1));
    // A raw tab in the last field cannot come from the recorder.
    if (!source || !line || text.find('\t', second + 1) != std::string_view::npos) return std::nullopt;
    r.source = std::move(*source);
    r.line = std::move(*line);
    return r;
}

}  // namespace tarvelo
