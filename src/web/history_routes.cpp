/*
 * Answers GET /api/history with the tracks of a past period as one JSON text. The handler turns
 * the query parameters into checked values, gathers them in a HistoryQuery, has readHistory go
 * through the recording files and writes the tracks out piece by piece. Parameters are judged
 * before the recordings are read: a missing or unreadable from or to leaves by an exception, the
 * other refusals are answers with a "detail" text. Nothing is kept between calls but the handler's
 * own copy of the source.
 */
#include "web/history_routes.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/errors.h"
#include "web/http_util.h"
#include "web/json_out.h"
#include "web/route_table.h"
#include "web/web_app.h"

namespace tarvelo {
namespace {

// The replace handler matters when the text holds bytes that are not valid UTF-8: dump would throw
// on them by default.
HttpResponse detail(int status, const std::string& text) {
    return jsonResponse(status, nlohmann::json{{"detail", text}}.dump(
                                    -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The whole text must be one finite number. from_chars skips no leading blank and takes no plus
// sign, the end check turns away "10s", and isfinite turns away "inf" and "nan", which from_chars
// does read.
std::optional<double> numberIn(std::string_view s) {
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

double requiredNumber(const HttpRequest& req, const char* name) {
    const auto text = firstParam(req.query, name);
    if (!text) throw UnreadableRequest("query", name, "field required", "value_error.missing");
    const auto d = numberIn(*text);
    if (!d) throw UnreadableRequest("query", name, "value is not a valid float", "type_error.float");
    return *d;
}

std::optional<HistoryBox> boxOf(const std::string& text) {
    double v[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth number runs to the end of the text instead of to a comma. With "5,47,15,55"
        // the pieces start at 0, 2, 5 and 8; with a fifth value the last piece would be "55,9",
        // which numberIn refuses.
        const std::size_t comma = i < 3 ? text.find(',', at) : text.size();
        if (comma == std::string::npos) return std::nullopt;
        const auto d = numberIn(std::string_view(text).substr(at, comma - at));
        if (!d) return std::nullopt;
        v[i] = *d;
        at = comma + 1;
    }
    HistoryBox b{v[0], v[1], v[2], v[3]};
    // West and east are not compared with each other: 170,-20,-170,10 passes, a box 20 degrees
    // wide.
    if (b.south > b.north || b.south < -90 || b.north > 90 || std::fabs(b.west) > 180 ||
        std::fabs(b.east) > 180)
        return std::nullopt;
    return b;
}

std::string historyJson(double from, double to, double step, const std::vector<HistoryTrack>& tracks) {
    std::string out = "{\"from\":";
    appendJsonDouble(out, from);
    out += ",\"to\":";
    appendJsonDouble(out, to);
    out += ",\"step\":";
    appendJsonDouble(out, step);
    out += ",\"tracks\":[";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const HistoryTrack& t = tracks[i];
        if (i) out += ',';
        out += "{\"unique_id\":";
        appendJsonString(out, t.id);
        out += ",\"icon\":";
        appendJsonString(out, t.icon);
        out += ",\"points\":[";
        for (std::size_t k = 0; k < t.points.size(); ++k) {
            const HistoryPoint& p = t.points[k];
            out += k ? ",[" : "[";
            appendJsonDouble(out, p.time);
            out += ',';
            appendJsonDouble(out, p.lat);
            out += ',';
            appendJsonDouble(out, p.lon);
            out += ',';
            if (p.altitude)
                appendJsonDouble(out, *p.altitude);
            else
                out += "null";
            out += ']';
        }
        out += "]}";
    }
    return out + "]}";
}

}  // namespace

// The lambda holds source by value, as the parameter is gone once this function returns.
void addHistoryRoutes(RouteTable& routes, HistorySource source) {
    routes.add({"GET", "/api/history", RouteAccess::Open, false, [source](const RouteCall& c) {
                    if (!source.recording)
                        return detail(
                            404, "this program records no lines: start it with --record FILE to look back");
                    HistoryQuery q;
                    q.from = requiredNumber(c.request, "from");
                    q.to = requiredNumber(c.request, "to");
                    // Equal ends pass: a period may be a single moment.
                    if (q.to < q.from) return detail(400, "the period ends before it begins");
                    if (const auto step = firstParam(c.request.query, "step")) {
                        const auto d = numberIn(*step);
                        if (!d || *d < 0) return detail(400, "step must be a number of seconds from 0");
                        q.step = *d;
                    }
                    if (const auto box = firstParam(c.request.query, "bbox")) {
                        q.box = boxOf(*box);
                        // A bbox that cannot be read must end here, since an empty q.box is also
                        // what a request without bbox leaves.
                        if (!q.box) return detail(400, "bbox must be west,south,east,north in degrees");
                    }
                    try {
                        const auto tracks =
                            readHistory(recordingFiles(*source.recording, source.kept), q, source.limits);
                        return jsonResponse(200, historyJson(q.from, q.to, q.step, tracks));
                    } catch (const HistoryTooLarge& e) {
                        // The shift by 20 turns bytes into whole mebibytes, rounded down:
                        // 268435456 becomes 256.
                        return jsonResponse(413, nlohmann::json{{"detail", e.what()},
                                                                {"max_points", e.limits.maxPoints},
                                                                {"max_mb", e.limits.maxBytes >> 20}}
                                                     .dump());
                    }
                }});
}

}  // namespace tarvelo
