/*
 * Writes the current objects, or the track of one object, as GeoJSON, KML or CSV text.
 * exportObjectsOf first joins the table rows with the map entries that hold the positions, and
 * exportObjects writes the result; exportTrack works directly on a track answer. Each format has
 * its own escaping, which texts must pass through, while figures share one number writer. GeoJSON
 * and KML put longitude before latitude, the CSV columns latitude first.
 */
#include "web/export_formats.h"

#include <cctype>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "parse/popup_builder.h"
#include "web/json_out.h"

namespace tarvelo {
namespace {

// A NaN or infinite double counts as no number, so exportObjectsOf leaves such an object out.
std::optional<double> numberOf(const Value& v) {
    if (const auto* d = std::get_if<double>(&v)) return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

std::string number(double d) {
    std::string out;
    appendJsonDouble(out, d);
    return out;
}

// An absent figure becomes an empty text, which in CSV is an empty cell.
std::string number(const std::optional<double>& d) {
    return d ? number(*d) : std::string();
}

// Text for XML character data and attribute values; bytes that are not valid UTF-8 or that XML
// 1.0 forbids (control characters) become U+FFFD, so one odd callsign cannot spoil the file.
std::string xmlText(std::string_view s) {
    // Bytes are cleaned first and the markup escaped afterwards, so the escaping sees only valid
    // UTF-8.
    std::string clean;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            bool valid;
            const std::size_t n = utf8Step(s, i, &valid);
            clean += valid ? std::string(s.substr(i, n)) : std::string("\xEF\xBF\xBD");
            i += n;
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            clean += "\xEF\xBF\xBD";
        else
            clean += static_cast<char>(c);
        ++i;
    }
    std::string out;
    appendHtmlEscaped(out, clean);
    return out;
}

// A CSV cell. Texts come from strangers' transmitters: one that begins like a formula (=, +, -, @,
// a tab or a carriage return) is written after an apostrophe so that a spreadsheet shows it as text
// instead of running it.
std::string csvText(std::string_view s) {
    std::string cell;
    // utf8Step sets this only for bytes from 0x80 up; it is put back to true after each step so
    // that a bad sequence does not spoil the ASCII character after it.
    bool valid = true;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : utf8Step(s, i, &valid);
        cell += valid ? std::string(s.substr(i, n)) : std::string("\xEF\xBF\xBD");
        i += n;
        valid = true;
    }
    // The apostrophe goes in before the quoting and so ends up inside the quotes: =A1,B1 is
    // written as "'=A1,B1".
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
        cell.insert(0, 1, '\'');
    // A comma, quote or line break would end the cell early, so such a cell is quoted and its
    // inner quotes doubled: a"b becomes "a""b".
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Converts only when the unit is "ft": 1000 ft gives 304.8. With another unit or none the figure
// passes unchanged.
std::optional<double> metres(const TrackAnswer& t, const std::optional<double>& alt) {
    if (!alt) return std::nullopt;
    return t.unit && *t.unit == "ft" ? *alt * 0.3048 : *alt;
}

// Every member is written for every object, with null where the row has no value, so all features
// have the same members.
void appendProperties(std::string& out, const ObjectRow& r) {
    out += "{\"unique_id\":";
    appendJsonString(out, r.uniqueId);
    out += ",\"system\":";
    appendJsonString(out, r.system);
    out += ",\"name\":";
    if (r.name)
        appendJsonString(out, *r.name);
    else
        out += "null";
    // The member texts bring their own comma, quotes and colon; they follow "name", so the leading
    // comma is always right.
    for (const auto& [member, value] :
         {std::pair{",\"altitude\":", r.altitude}, std::pair{",\"speed\":", r.speed},
          std::pair{",\"vertical_rate\":", r.verticalRate}, std::pair{",\"track\":", r.track}}) {
        out += member;
        out += value ? number(*value) : "null";
    }
    out += ",\"squawk\":";
    if (r.squawk)
        appendJsonString(out, *r.squawk);
    else
        out += "null";
    out += ",\"seen\":" + number(r.seen) + "}";
}

// Only the name is escaped here; `placemarks` is inserted as it is and must already be finished
// XML.
std::string kmlDocument(std::string_view name, const std::string& placemarks) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml "
           "xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n"
           "<name>" +
           xmlText(name) + "</name>\n" + placemarks + "</Document>\n</kml>\n";
}

// KML wants longitude first and no spaces within a point: latitude 52.5, longitude 13.4 gives
// 13.4,52.5. Without an altitude the third part is left out, not written as 0.
std::string kmlCoordinates(double lon, double lat, const std::optional<double>& alt) {
    return number(lon) + "," + number(lat) + (alt ? "," + number(*alt) : std::string());
}

}  // namespace

// The match is exact, including case: "KML" gives nullopt.
std::optional<ExportFormat> exportFormatNamed(std::string_view name) {
    if (name == "geojson") return ExportFormat::GeoJson;
    if (name == "kml") return ExportFormat::Kml;
    if (name == "csv") return ExportFormat::Csv;
    return std::nullopt;
}

std::string_view exportContentType(ExportFormat f) {
    switch (f) {
        case ExportFormat::GeoJson:
            return "application/geo+json";
        case ExportFormat::Kml:
            return "application/vnd.google-earth.kml+xml";
        case ExportFormat::Csv:
            return "text/csv; charset=utf-8";
    }
    return "application/octet-stream";
}

// Keeps only letters, digits, '-' and '_', so no quote, slash or line break from an id can reach
// the header: "ab:12/c" as KML is offered as ab12c.kml. The cast matters because isalnum is
// undefined for negative char values.
std::string exportDisposition(std::string_view stem, ExportFormat f) {
    std::string name;
    for (char c : stem)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') name += c;
    // A stem made up only of dropped characters would leave a bare extension.
    if (name.empty()) name = "export";
    const char* ext = f == ExportFormat::GeoJson ? "geojson" : f == ExportFormat::Kml ? "kml" : "csv";
    return fmt::format("attachment; filename=\"{}.{}\"", name, ext);
}

std::vector<ExportObject> exportObjectsOf(const std::vector<AircraftEntry>& aircraft,
                                          const std::vector<ObjectRow>& rows) {
    std::unordered_map<std::string_view, const AircraftEntry*> byId;
    byId.reserve(aircraft.size());
    // The keys are views into `aircraft`, which outlives the map. emplace keeps the first entry
    // when an id is listed twice.
    for (const AircraftEntry& a : aircraft) byId.emplace(a.uniqueId, &a);
    std::vector<ExportObject> out;
    out.reserve(aircraft.size());
    // The result follows the order of `rows`. A row without a map entry, or whose entry lacks a
    // usable latitude or longitude, is dropped.
    for (const ObjectRow& r : rows) {
        const auto it = byId.find(r.uniqueId);
        if (it == byId.end()) continue;
        const auto lat = numberOf(it->second->lat), lon = numberOf(it->second->lon);
        if (lat && lon) out.push_back({r, *lat, *lon});
    }
    return out;
}

std::string exportObjects(const std::vector<ExportObject>& objects, ExportFormat f) {
    std::string out;
    switch (f) {
        case ExportFormat::GeoJson:
            out = "{\"type\":\"FeatureCollection\",\"features\":[";
            for (std::size_t i = 0; i < objects.size(); ++i) {
                const ExportObject& o = objects[i];
                if (i) out += ',';
                out += "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[" +
                       number(o.lon) + "," + number(o.lat);
                // The altitude is an optional third coordinate; it also appears among the
                // properties, as null when absent.
                if (o.row.altitude) out += "," + number(*o.row.altitude);
                out += "]},\"properties\":";
                appendProperties(out, o.row);
                out += '}';
            }
            return out + "]}";
        case ExportFormat::Kml: {
            std::string marks;
            for (const ExportObject& o : objects) {
                // Objects without a name are labelled with their id.
                const std::string label = o.row.name ? *o.row.name : o.row.uniqueId;
                marks += "<Placemark><name>" + xmlText(label) + "</name><description>" +
                         xmlText(fmt::format("{} {}", o.row.system, o.row.uniqueId)) + "</description>";
                marks += "<Point><altitudeMode>absolute</altitudeMode><coordinates>" +
                         kmlCoordinates(o.lon, o.lat, o.row.altitude) +
                         "</coordinates></Point></Placemark>\n";
            }
            return kmlDocument("Traffic", marks);
        }
        case ExportFormat::Csv:
            out =
                "unique_id,system,name,lat,lon,altitude_m,speed_ms,vertical_rate_ms,track_deg,squawk,seen_"
                "s\r\n";
            // The cells must keep the order of the header line. Figures bypass csvText: a negative
            // vertical rate begins with '-' and would otherwise get an apostrophe and become text.
            for (const ExportObject& o : objects) {
                const ObjectRow& r = o.row;
                out += csvText(r.uniqueId) + "," + csvText(r.system) + "," +
                       (r.name ? csvText(*r.name) : "") + "," + number(o.lat) + "," + number(o.lon) + "," +
                       number(r.altitude) + "," + number(r.speed) + "," + number(r.verticalRate) + "," +
                       number(r.track) + "," + (r.squawk ? csvText(*r.squawk) : "") + "," + number(r.seen) +
                       "\r\n";
            }
            return out;
    }
    return out;
}

// The points are written in the order the track holds them, with altitudes converted by metres. An
// empty track still gives a complete document, with no coordinates or, in CSV, just the header
// line.
std::string exportTrack(std::string_view id, const TrackAnswer& track, ExportFormat f) {
    std::string out;
    switch (f) {
        case ExportFormat::GeoJson:
            out = "{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":[";
            for (std::size_t i = 0; i < track.points.size(); ++i) {
                const auto& p = track.points[i];
                if (i) out += ',';
                out += "[" + number(p.lon) + "," + number(p.lat);
                if (const auto m = metres(track, p.alt)) out += "," + number(*m);
                out += "]";
            }
            out += "]},\"properties\":{\"unique_id\":";
            appendJsonString(out, id);
            return out + "}}";
        case ExportFormat::Kml: {
            // Spaces separate the points in KML, which is why a single point must not contain one.
            std::string coords;
            for (const auto& p : track.points)
                coords += kmlCoordinates(p.lon, p.lat, metres(track, p.alt)) + " ";
            return kmlDocument(
                id, "<Placemark><name>" + xmlText(id) +
                        "</name><LineString><altitudeMode>absolute</altitudeMode><coordinates>" + coords +
                        "</coordinates></LineString></Placemark>\n");
        }
        case ExportFormat::Csv:
            // The id is repeated on each row, and a point without an altitude leaves the last cell
            // empty.
            out = "unique_id,lat,lon,altitude_m\r\n";
            for (const auto& p : track.points)
                out += csvText(id) + "," + number(p.lat) + "," + number(p.lon) + "," +
                       number(metres(track, p.alt)) + "\r\n";
            return out;
    }
    return out;
}

}  // namespace tarvelo
