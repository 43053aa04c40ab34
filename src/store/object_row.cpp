#include "store/object_row.h"

#include <cmath>
#include <cstdio>

namespace tarvelo {

namespace {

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

std::optional<double> scaled(std::optional<double> v, double factor) {
    if (v) *v *= factor;
    return v;
}

// Text as sent, without the padding some receivers put around callsigns; empty is no text.
std::optional<std::string> textOf(const Value* v) {
    if (!v) return std::nullopt;
    const std::string* s = std::get_if<std::string>(v);
    if (!s) return std::nullopt;
    const auto b = s->find_first_not_of(' ');
    if (b == std::string::npos) return std::nullopt;
    return s->substr(b, s->find_last_not_of(' ') - b + 1);
}

// A squawk is four octal digits; one that arrived as a JSON number lost its leading zeros.
std::optional<std::string> squawkOf(const Value* v) {
    if (!v) return std::nullopt;
    if (auto* i = std::get_if<std::int64_t>(v)) {
        if (*i < 0 || *i > 7777) return std::to_string(*i);
        char text[8];
        std::snprintf(text, sizeof text, "%04d", static_cast<int>(*i));
        return std::string(text);
    }
    return textOf(v);
}

}  // namespace

void readObjectFigures(const Record& rec, ObjectRow& row) {
    const Value *icon = nullptr, *callsign = nullptr, *altBaro = nullptr, *altGeo = nullptr, *alt = nullptr,
                *height = nullptr, *velh = nullptr, *velv = nullptr, *track = nullptr, *sq = nullptr,
                *selfId = nullptr, *operatorId = nullptr;
    for (const auto& [k, v] : rec) {
        switch (k.id()) {
            case ("icon"_k).id():
                icon = &v;
                break;
            case ("callsign"_k).id():
                callsign = &v;
                break;
            case ("alt_baro"_k).id():
                altBaro = &v;
                break;
            case ("alt_geo"_k).id():
                altGeo = &v;
                break;
            case ("alt"_k).id():
                alt = &v;
                break;
            case ("height"_k).id():
                height = &v;
                break;
            case ("velh"_k).id():
                velh = &v;
                break;
            case ("velv"_k).id():
                velv = &v;
                break;
            case ("track"_k).id():
                track = &v;
                break;
            case ("sq"_k).id():
                sq = &v;
                break;
            case ("self_id"_k).id():
                selfId = &v;
                break;
            case ("operator_id"_k).id():
                operatorId = &v;
                break;
            default:
                break;
        }
    }
    const std::string* iconText = icon ? std::get_if<std::string>(icon) : nullptr;
    row.icon = iconText ? *iconText : std::string();
    const TrafficSystem system = rec.system();
    row.system = systemLabel(system);
    row.track = finiteNumber(track);

    if (system == TrafficSystem::Adsb || system == TrafficSystem::Uat) {
        // Feet, knots and feet per minute: the units of both links. The barometric altitude is
        // the one air traffic flies by; the geometric one stands in when it is all there is.
        row.name = textOf(callsign);
        row.squawk = squawkOf(sq);
        auto feet = finiteNumber(altBaro);
        if (!feet) feet = finiteNumber(altGeo);
        row.altitude = scaled(feet, kMetresPerFoot);
        row.speed = scaled(finiteNumber(velh), kMetresPerSecondPerKnot);
        row.verticalRate = scaled(finiteNumber(velv), kMetresPerSecondPerFootPerMinute);
        return;
    }
    // Everything else speaks metres and metres per second.
    row.speed = finiteNumber(velh);
    row.verticalRate = finiteNumber(velv);
    if (system == TrafficSystem::RemoteId || system == TrafficSystem::Operator) {
        row.name = textOf(system == TrafficSystem::Operator ? operatorId : selfId);
        // A drone's height above its take-off point is what its operator watches.
        row.altitude = finiteNumber(height);
        if (!row.altitude) row.altitude = finiteNumber(altGeo);
        if (!row.altitude) row.altitude = finiteNumber(altBaro);
    } else if (system == TrafficSystem::GroundStation) {
        row.name = textOf(selfId);
    } else {
        row.altitude = finiteNumber(alt);
    }
}

}  // namespace tarvelo
