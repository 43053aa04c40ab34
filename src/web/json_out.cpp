/*
 * Builds JSON answers by appending to one string, from single values up to complete replies.
 * Underneath sits the UTF-8 step, by whose length the string writer moves through its text. Two
 * sets of value writers stand on that: one keeps numbers at full precision and escapes character
 * by character, the other serves the object table with rounded figures and a quick path for plain
 * text. Identity details come from one database lookup and leave either as JSON members or as HTML
 * lines in a popup. The popup lines have to be added before the aircraft list is written, because
 * the list copies each popup as it stands.
 */
#include "web/json_out.h"

#include "parse/popup_builder.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <variant>

namespace tarvelo {
namespace {

void appendNumber(std::string& out, std::int64_t i) {
    out += std::to_string(i);
}

}  // namespace

// Needs i < s.size(): the first byte is read unchecked, and only the later ones are tested against
// the end. The result is at least 1, so a loop that adds it to its index moves on even over broken
// input.
std::size_t utf8Step(std::string_view s, std::size_t i, bool* valid) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    *valid = true;
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They fall to
    // the last branch, together with stray continuation bytes (80 to BF) and F5 upwards, which
    // would lie beyond U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // F0 followed by less than 90 would be an overlong form of a three-byte character; F4
        // followed by more than 8F would pass U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        *valid = false;
        return 1;
    }
    // The longest valid prefix is replaced as one unit, as UTF-8 decoders conventionally do.
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        // The byte that fails is not counted, so it is looked at again as a possible start. E2 82
        // at the end of the text gives 2, one replacement for both bytes; ED A0 80 fails at its
        // second byte and gives 1, after which A0 and 80 are each replaced alone.
        if (i + k >= s.size() || b(i + k) < min || b(i + k) > max) {
            *valid = false;
            return k;
        }
    }
    return n;
}

// The length returned is that of the input, not of what was appended: a single bad byte gives 1
// although three bytes of U+FFFD go out. Callers add it to their index in `s`.
std::size_t appendUtf8Unit(std::string& out, std::string_view s, std::size_t i) {
    bool valid;
    const std::size_t n = utf8Step(s, i, &valid);
    if (valid)
        out.append(s.substr(i, n));
    else
        out += "\xEF\xBF\xBD";
    return n;
}

void appendJsonString(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            i += appendUtf8Unit(out, text, i);
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void appendJsonDouble(std::string& out, double d) {
    // Checked before anything is appended for this number. The members already written stay in
    // `out`, so whoever catches the exception has to drop that text.
    if (!std::isfinite(d)) throw EncodeError("Out of range float values are not JSON compliant");
    // Always with a fraction or an exponent ("3.0", "1e+20"), so a reader keeps it a float.
    out += displayDouble(d);
}

namespace {

// The value as `write` puts it, or null when there is none.
template <typename T, typename Write>
void appendOrNull(std::string& out, const std::optional<T>& v, Write write) {
    if (v)
        write(out, *v);
    else
        out += "null";
}

void appendJsonStringOrNull(std::string& out, const std::optional<std::string>& text) {
    appendOrNull(out, text, [](std::string& o, const std::string& t) { appendJsonString(o, t); });
}

void appendJsonDoubleOrNull(std::string& out, const std::optional<double>& d) {
    appendOrNull(out, d, [](std::string& o, double x) { appendJsonDouble(o, x); });
}

}  // namespace

// The branch is picked at compile time from the alternative held, so each branch need only compile
// for its own type. The last one takes whatever is not named above it and treats it as a list of
// strings; a new alternative of Value needs a branch of its own before it.
void appendJsonValue(std::string& out, const Value& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, std::string>) {
                appendJsonString(out, x);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                appendNumber(out, x);
            } else if constexpr (std::is_same_v<T, double>) {
                appendJsonDouble(out, x);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "true" : "false";
            } else {
                out.push_back('[');
                for (std::size_t k = 0; k < x.size(); ++k) {
                    if (k) out.push_back(',');
                    appendJsonString(out, x[k]);
                }
                out.push_back(']');
            }
        },
        v);
}

std::optional<AircraftIdentity> identityOf(const AircraftDatabase* aircraft, std::string_view key) {
    if (!aircraft) return std::nullopt;
    // Only a key of exactly nine characters loses its prefix, which leaves six: "uat4b1814" is
    // looked up as "4b1814", while a shorter key such as "uat12" is looked up unchanged.
    if (key.size() == 9 && key.starts_with("uat")) key.remove_prefix(3);
    return aircraft->find(key);
}

namespace {

// Each member brings its own leading comma, so this must be called inside an open object that
// already has a member. An unknown aircraft adds nothing, and the object stays valid.
void appendIdentity(std::string& out, const AircraftDatabase* aircraft, std::string_view key) {
    const auto who = identityOf(aircraft, key);
    if (!who) return;
    for (const auto& [member, text] :
         {std::pair{",\"registration\":", who->registration}, std::pair{",\"type_code\":", who->typeCode},
          std::pair{",\"model\":", who->model}, std::pair{",\"operated_by\":", who->operatedBy}}) {
        if (text.empty()) continue;
        out += member;
        appendJsonString(out, text);
    }
}

}  // namespace

// Appends to the popup text in place, so a second call on the same entries would add the lines
// twice. Entries without a popup are passed over and do not gain one.
void addIdentityToPopups(std::vector<AircraftEntry>& entries, const AircraftDatabase* aircraft) {
    if (!aircraft) return;
    for (AircraftEntry& e : entries) {
        if (!e.popup) continue;
        const auto who = identityOf(aircraft, e.uniqueId);
        if (!who) continue;
        for (const auto& [label, text] :
             {std::pair{"Registration", who->registration}, std::pair{"Type", who->typeCode},
              std::pair{"Model", who->model}, std::pair{"Operator", who->operatedBy}}) {
            if (text.empty()) continue;
            *e.popup += "<b>";
            *e.popup += label;
            *e.popup += ": </b>";
            // The popup is HTML, so database text is escaped for HTML here; the escaping for JSON
            // comes on top of it when the popup is written as a string.
            appendHtmlEscaped(*e.popup, text);
            *e.popup += "<br>";
        }
    }
}

std::string aircraftJson(const std::vector<AircraftEntry>& entries, const AircraftDatabase* aircraft) {
    std::string out;
    // An estimate, not a limit: 100 entries reserve 11,032 bytes. Popups are not counted, so a
    // list that carries them can still make the string grow.
    out.reserve(32 + entries.size() * 110);
    out += "{\"aircraft\":[";
    bool first = true;
    for (const auto& e : entries) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"unique_id\":";
        appendJsonString(out, e.uniqueId);
        out += ",\"lat\":";
        appendJsonValue(out, e.lat);
        out += ",\"lon\":";
        appendJsonValue(out, e.lon);
        out += ",\"track\":";
        appendJsonValue(out, e.track);
        out += ",\"icon\":";
        appendJsonString(out, e.icon);
        out += ",\"source\":";
        appendJsonStringOrNull(out, e.source);
        // Without a popup the member is left out altogether rather than written as null, and the
        // identity members go with it, which spares the database lookup for plain entries.
        if (e.popup) {
            out += ",\"popup\":";
            appendJsonString(out, *e.popup);
            appendIdentity(out, aircraft, e.uniqueId);
        }
        out.push_back('}');
    }
    out += "]}";
    return out;
}

namespace {

// A table figure to the given step (1/`perUnit`): shorter text than the converted double's
// full digits, written without the allocations of the general form. The number is finite.
void appendFigure(std::string& out, double v, double perUnit) {
    char buf[32];
    // Rounds to the nearest step, halves away from zero. With perUnit 100, 1234.567 becomes 123457
    // steps, which is split below into 1234 and 57 and written as 1234.57.
    const double steps = std::round(v * perUnit);
    // Whole steps written as an integer with the point put in: several times quicker than the
    // shortest form of a double, and the same number. `perUnit` is a power of ten.
    if (std::abs(steps) < 1e15) {
        auto n = static_cast<std::int64_t>(steps);
        char* p = buf;
        // The sign is written apart because integer division would lose it: -0.5 with perUnit 10
        // is -5 steps, and -5 / 10 is 0. A value that rounds to zero, such as -0.04 there, comes
        // out as plain 0.
        if (n < 0) {
            *p++ = '-';
            n = -n;
        }
        const auto unit = static_cast<std::int64_t>(perUnit);
        p = std::to_chars(p, buf + sizeof buf, n / unit).ptr;
        std::int64_t fraction = n % unit;
        if (fraction) {
            *p++ = '.';
            // Starts at the highest decimal place, so zeros after the point are kept, and stops
            // once nothing is left, so trailing ones are dropped. With perUnit 100, 105 steps give
            // 1.05 and 150 give 1.5; 300 have no fraction and give 3 without a point.
            for (std::int64_t digit = unit / 10; digit > 0 && fraction; digit /= 10) {
                *p++ = static_cast<char>('0' + fraction / digit);
                fraction %= digit;
            }
        }
        out.append(buf, p);
        return;
    }
    // From 1e15 steps on, the shortest text that reads back as the same double is used instead. It
    // takes at most 24 characters, so the buffer holds it.
    auto res = std::to_chars(buf, buf + sizeof buf, steps / perUnit);
    out.append(buf, res.ptr);
}

void appendOptional(std::string& out, const std::optional<double>& v, double perUnit) {
    appendOrNull(out, v, [perUnit](std::string& o, double x) { appendFigure(o, x, perUnit); });
}

// Ids, names and station names are nearly always plain ASCII: copied whole, escaped only when not.
void appendText(std::string& out, std::string_view text) {
    // Nothing is written until the whole text has been looked at, so the general writer can start
    // from the beginning when a character needs care. Both ways give the same bytes for plain
    // text.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
            appendJsonString(out, text);
            return;
        }
    }
    out.push_back('"');
    out.append(text);
    out.push_back('"');
}

void appendOptional(std::string& out, const std::optional<std::string>& v) {
    appendOrNull(out, v, [](std::string& o, const std::string& t) { appendText(o, t); });
}

// Closes the list but leaves the outer object open, so that a caller can add members after it. The
// caller must append the final brace.
void appendObjectRows(std::string& out, const std::vector<ObjectRow>& rows,
                      const AircraftDatabase* aircraft) {
    out += "{\"objects\":[";
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& r = rows[k];
        if (k) out.push_back(',');
        out += "{\"unique_id\":";
        appendText(out, r.uniqueId);
        out += ",\"system\":";
        appendText(out, r.system);
        out += ",\"icon\":";
        appendText(out, r.icon);
        out += ",\"name\":";
        appendOptional(out, r.name);
        // Centimetres, millimetres per second and tenths of a degree are finer than any unit
        // the page shows them in.
        out += ",\"altitude\":";
        // The last argument is the number of steps in one unit: an altitude of 10668.004 is
        // rounded to 1066800 steps and written as 10668.
        appendOptional(out, r.altitude, 100);
        out += ",\"speed\":";
        appendOptional(out, r.speed, 1000);
        out += ",\"vertical_rate\":";
        appendOptional(out, r.verticalRate, 1000);
        out += ",\"track\":";
        appendOptional(out, r.track, 10);
        out += ",\"squawk\":";
        appendOptional(out, r.squawk);
        out += ",\"sources\":[";
        for (std::size_t s = 0; s < r.sources.size(); ++s) {
            if (s) out.push_back(',');
            appendText(out, r.sources[s]);
        }
        out += "],\"seen\":";
        appendFigure(out, r.seen, 10);
        // Unlike in the aircraft list, the identity is looked up for each row, whether or not a
        // popup was asked for.
        appendIdentity(out, aircraft, r.uniqueId);
        out.push_back('}');
    }
    out += "]";
}

// A guess at the finished length: 200 a row for member names and figures, plus the texts that
// vary. The 3 for a source stands for its two quotes and a comma. Escapes or identity members may
// exceed it, which costs a reallocation but no text.
std::size_t objectRowsSize(const std::vector<ObjectRow>& rows) {
    std::size_t size = 32;
    for (const auto& r : rows) {
        size += 200 + r.uniqueId.size() + r.icon.size() + (r.name ? r.name->size() : 0);
        for (const auto& s : r.sources) size += s.size() + 3;
    }
    return size;
}

// Begins with a comma, so something must already stand before it in the object. The member name
// goes in unescaped and must be plain text.
void appendCount(std::string& out, std::string_view member, std::size_t n) {
    out += ",\"";
    out += member;
    out += "\":";
    out += std::to_string(n);
}

}  // namespace

std::string objectsJson(const std::vector<ObjectRow>& rows, const AircraftDatabase* aircraft) {
    // Sized once: growing a text of megabytes copies it and touches fresh pages every time.
    std::string out;
    out.reserve(objectRowsSize(rows));
    appendObjectRows(out, rows, aircraft);
    out.push_back('}');
    return out;
}

std::string objectPageJson(const TablePage& page, const AircraftDatabase* aircraft) {
    std::string out;
    out.reserve(objectRowsSize(page.rows) + 128 + page.positions.size() * 48);
    appendObjectRows(out, page.rows, aircraft);
    appendCount(out, "offset", page.offset);
    appendCount(out, "shown", page.shown);
    // Counts the matching rows outside this page on both sides, so the offset plays no part: a
    // total of 500 with 50 shown gives 450. The total must not be below the shown count, since the
    // difference is written as an unsigned number and would wrap.
    appendCount(out, "not_shown", page.total - page.shown);
    appendCount(out, "total", page.total);
    out += ",\"positions\":[";
    for (std::size_t k = 0; k < page.positions.size(); ++k) {
        if (k) out.push_back(',');
        out += "{\"unique_id\":";
        appendText(out, page.positions[k].uniqueId);
        appendCount(out, "index", page.positions[k].index);
        out.push_back('}');
    }
    out += "]}";
    return out;
}

std::string idsJson(const std::vector<std::string>& ids) {
    std::string out = "{\"ids\":[";
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (k) out.push_back(',');
        appendJsonString(out, ids[k]);
    }
    out += "]}";
    return out;
}

// Coordinates keep their full precision here, unlike the table's figures. One that is not finite
// throws and the whole answer is lost, not just that point.
std::string trackJson(const TrackAnswer& t) {
    std::string out;
    out.reserve(64 + t.points.size() * 40);
    out += "{\"points\":[";
    for (std::size_t k = 0; k < t.points.size(); ++k) {
        const auto& p = t.points[k];
        if (k) out.push_back(',');
        out.push_back('[');
        appendJsonDouble(out, p.lat);
        out.push_back(',');
        appendJsonDouble(out, p.lon);
        out.push_back(',');
        // An unknown altitude is written as null rather than left out, so a point has three places
        // and readers can go by position.
        appendJsonDoubleOrNull(out, p.alt);
        out.push_back(']');
    }
    out += "],\"last\":";
    appendJsonDouble(out, t.last);
    out += ",\"max\":";
    appendNumber(out, t.max);
    out += ",\"unit\":";
    appendJsonStringOrNull(out, t.unit);
    out += ",\"scale\":";
    appendJsonString(out, t.scale);
    out.push_back('}');
    return out;
}

std::string connectionsJson(const std::vector<ConnectionStatus>& connections, std::uint64_t refusedObjects) {
    std::string out = "{\"connections\":[";
    for (std::size_t k = 0; k < connections.size(); ++k) {
        const auto& c = connections[k];
        if (k) out.push_back(',');
        out += "{\"kind\":";
        appendJsonString(out, c.kind);
        out += ",\"label\":";
        appendJsonString(out, c.label);
        out += ",\"connected\":";
        out += c.connected ? "true" : "false";
        out += ",\"last_error\":";
        appendJsonStringOrNull(out, c.lastError);
        out += ",\"seconds_since_data\":";
        appendJsonDoubleOrNull(out, c.secondsSinceData);
        out += ",\"dropped\":";
        out += std::to_string(c.dropped);
        out.push_back('}');
    }
    // After the list, so that readers of the list see the answer they always saw.
    out += "],\"refused_objects\":";
    // Not passed to appendNumber, which takes a signed 64-bit number: the upper half of this
    // unsigned count's range would come out negative.
    out += std::to_string(refusedObjects);
    out.push_back('}');
    return out;
}

}  // namespace tarvelo
