/*
 * Turns one record into the figures of a table row. findRowValues goes through the record once and
 * leaves pointers into it; rowFigures, rowName, assignSquawk and rowIcon read those pointers and,
 * apart from the icon, choose by system which field counts. readObjectFigures runs them all to
 * fill a whole ObjectRow. The pointers and the returned views borrow from the record, so it must
 * stay alive and unchanged while they are in use.
 */
#include "store/object_row.h"

#include <cmath>
#include <cstdio>

namespace tarvelo {

namespace {

// Takes a double or a 64-bit integer; text gives none even when it spells a number, and so does a
// null pointer.
std::optional<double> finiteNumber(const Value* v) {
    if (!v) return std::nullopt;
    double d;
    if (auto* f = std::get_if<double>(v))
        d = *f;
    else if (auto* i = std::get_if<std::int64_t>(v))
        d = static_cast<double>(*i);
    else
        return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// A missing value stays missing instead of becoming 0.
std::optional<double> scaled(std::optional<double> v, double factor) {
    if (v) *v *= factor;
    return v;
}

// Text as sent, without the padding some receivers put around callsigns; empty is no text.
std::optional<std::string_view> trimmedText(const Value* v) {
    if (!v) return std::nullopt;
    const std::string* s = std::get_if<std::string>(v);
    if (!s || s->empty()) return std::nullopt;
    // Most texts come unpadded: every changed row of the table reads two of them.
    if (s->front() != ' ' && s->back() != ' ') return std::string_view(*s);
    // Only spaces are stripped, not tabs. With "  AB " the first kept index is 2 and the last is
    // 3, so the length is 3 - 2 + 1 = 2.
    const auto b = s->find_first_not_of(' ');
    // Nothing but spaces counts as no text.
    if (b == std::string::npos) return std::nullopt;
    return std::string_view(*s).substr(b, s->find_last_not_of(' ') - b + 1);
}

bool hasSquawk(TrafficSystem system) {
    return system == TrafficSystem::Adsb || system == TrafficSystem::Uat;
}

// Sets `dst` to `text` unless it holds it already; true when it changed.
bool assignText(std::optional<std::string>& dst, std::optional<std::string_view> text) {
    // No text clears `dst`, which is a change only if it held something.
    if (!text) {
        if (!dst) return false;
        dst.reset();
        return true;
    }
    if (dst && *dst == *text) return false;
    if (dst)
        dst->assign(*text);  // keeps the room the text had
    else
        dst.emplace(*text);
    return true;
}

}  // namespace

RowValues findRowValues(const Record& rec) {
    RowValues r;
    r.system = rec.system();
    for (const auto& [k, v] : rec) {
        // A null leaves its pointer unset just like an absent field, so readers need a single test
        // for both.
        if (isNull(v)) continue;
        // The case labels must be distinct compile-time constants: two keys with the same id would
        // not compile.
        switch (k.id()) {
            case ("lat"_k).id():
                r.lat = &v;
                break;
            case ("lon"_k).id():
                r.lon = &v;
                break;
            case ("src_station"_k).id():
                r.srcStation = &v;
                break;
            case ("self_id"_k).id():
                r.selfId = &v;
                break;
            case ("operator_id"_k).id():
                r.operatorId = &v;
                break;
            case ("icon"_k).id():
                r.icon = &v;
                break;
            case ("callsign"_k).id():
                r.callsign = &v;
                break;
            case ("sq"_k).id():
                r.squawk = &v;
                break;
            case ("alt_baro"_k).id():
                r.altBaro = &v;
                break;
            case ("alt_geo"_k).id():
                r.altGeo = &v;
                break;
            case ("alt"_k).id():
                r.alt = &v;
                break;
            case ("height"_k).id():
                r.height = &v;
                break;
            case ("velh"_k).id():
                r.velh = &v;
                break;
            case ("velv"_k).id():
                r.velv = &v;
                break;
            case ("track"_k).id():
                r.track = &v;
                break;
            default:
                break;
        }
    }
    return r;
}

// The track angle is passed on unconverted for every system; altitude and speeds depend on the
// system.
RowFigures rowFigures(const RowValues& v) {
    RowFigures f;
    f.track = finiteNumber(v.track);
    if (hasSquawk(v.system)) {
        // Feet, knots and feet per minute: the units of both links. The barometric altitude is
        // the one air traffic flies by; the geometric one stands in when it is all there is.
        auto feet = finiteNumber(v.altBaro);
        // Also reached when the barometric value is present but is no finite number. 1000 feet
        // from either field become 304.8 metres.
        if (!feet) feet = finiteNumber(v.altGeo);
        f.altitude = scaled(feet, kMetresPerFoot);
        f.speed = scaled(finiteNumber(v.velh), kMetresPerSecondPerKnot);
        f.verticalRate = scaled(finiteNumber(v.velv), kMetresPerSecondPerFootPerMinute);
        return f;
    }
    // Everything else speaks metres and metres per second.
    f.speed = finiteNumber(v.velh);
    f.verticalRate = finiteNumber(v.velv);
    if (v.system == TrafficSystem::RemoteId || v.system == TrafficSystem::Operator) {
        // A drone's height above its take-off point is what its operator watches.
        f.altitude = finiteNumber(v.height);
        // The test is whether a number is there, not its value: a height of 0 is kept and does not
        // fall through to the next field.
        if (!f.altitude) f.altitude = finiteNumber(v.altGeo);
        if (!f.altitude) f.altitude = finiteNumber(v.altBaro);
    } else if (v.system != TrafficSystem::Station) {
        // A station gets its speeds but no altitude.
        f.altitude = finiteNumber(v.alt);
    }
    return f;
}

// The view points into the record's own string, so copy it to keep it longer than the record.
std::optional<std::string_view> rowName(const RowValues& v) {
    switch (v.system) {
        case TrafficSystem::Adsb:
        case TrafficSystem::Uat:
            return trimmedText(v.callsign);
        case TrafficSystem::Operator:
            return trimmedText(v.operatorId);
        case TrafficSystem::RemoteId:
        case TrafficSystem::Station:
            return trimmedText(v.selfId);
        default:
            return std::nullopt;
    }
}

bool assignSquawk(std::optional<std::string>& squawk, const RowValues& v) {
    // A squawk kept from before is cleared here, and that reports a change once.
    if (!hasSquawk(v.system) || !v.squawk) return assignText(squawk, std::nullopt);
    if (auto* i = std::get_if<std::int64_t>(v.squawk)) {
        // Room for the longest 64-bit integer, 20 characters with its sign, and the terminator, so
        // `n` is the length really written.
        char text[24];
        // 21 becomes "0021"; a number outside 0 to 7777 is written as it came, 12345 as "12345".
        const int n = *i < 0 || *i > 7777
                          ? std::snprintf(text, sizeof text, "%lld", static_cast<long long>(*i))
                          : std::snprintf(text, sizeof text, "%04d", static_cast<int>(*i));
        return assignText(squawk, std::string_view(text, static_cast<std::size_t>(n)));
    }
    // Text keeps its own leading zeros and loses only padding; a value that is neither integer nor
    // text clears the squawk.
    return assignText(squawk, trimmedText(v.squawk));
}

// Empty as well when the icon's value is not text.
std::string_view rowIcon(const RowValues& v) {
    const std::string* icon = v.icon ? std::get_if<std::string>(v.icon) : nullptr;
    return icon ? std::string_view(*icon) : std::string_view();
}

// Fields the record has no value for are reset, so a reused row keeps no figures of an earlier
// object.
void readObjectFigures(const Record& rec, ObjectRow& row) {
    const RowValues values = findRowValues(rec);
    row.system = systemLabel(values.system);
    row.icon = rowIcon(values);
    const auto name = rowName(values);
    row.name = name ? std::optional<std::string>(*name) : std::nullopt;
    assignSquawk(row.squawk, values);
    const RowFigures figures = rowFigures(values);
    row.altitude = figures.altitude;
    row.speed = figures.speed;
    row.verticalRate = figures.verticalRate;
    row.track = figures.track;
}

}  // namespace tarvelo
