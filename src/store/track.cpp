#include "store/track.h"

#include <algorithm>
#include <cmath>

namespace tarvelo {

void Track::add(double time, double lat, double lon, std::optional<double> alt) {
    const std::size_t n = _buf.size();
    if (n != 0 && _buf[n - 3] == lat && _buf[n - 2] == lon) return;
    const std::size_t limit = _cap + _cap / 4;
    if (n + _WIDTH > limit) {
        // The cut that would follow this append, done first so the array never outgrows `limit`
        // and never reallocates at the moment it is full: keep the newest `_cap` - 1 points.
        const std::size_t keep = _cap >= _WIDTH ? _cap - _WIDTH : 0;
        if (n > keep) _buf.erase(_buf.begin(), _buf.begin() + static_cast<std::ptrdiff_t>(n - keep));
    } else if (n + _WIDTH > _buf.capacity()) {
        // Double as usual, but never reserve past the largest size the track can reach.
        std::size_t want = std::max<std::size_t>(_buf.capacity() * 2, 16 * _WIDTH);
        _buf.reserve(std::max(std::min(want, limit), n + _WIDTH));
    }
    _buf.push_back(time);
    _buf.push_back(lat);
    _buf.push_back(lon);
    _buf.push_back(alt ? *alt : std::nan(""));
}

std::vector<Track::Point> Track::points(double since) const {
    const std::size_t n = _buf.size();
    std::size_t start = n > _cap ? n - _cap : 0;
    if (since != 0.0) {
        std::size_t i = n;
        while (i >= start + _WIDTH && _buf[i - _WIDTH] > since) i -= _WIDTH;
        start = i;
    }
    std::vector<Point> out;
    out.reserve((n - start) / _WIDTH);
    for (std::size_t i = start; i < n; i += _WIDTH) {
        double a = _buf[i + 3];
        out.push_back({_buf[i], _buf[i + 1], _buf[i + 2], std::isnan(a) ? std::nullopt : std::optional(a)});
    }
    return out;
}

namespace {
std::optional<double> numberOf(const Value* v) {
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<double>(v)) return *d;
    if (auto* i = std::get_if<std::int64_t>(v)) return static_cast<double>(*i);
    return std::nullopt;
}
}  // namespace

std::pair<std::optional<double>, std::optional<std::string>> altitudeOf(const Record& r) {
    // One pass over the record: this runs for every merged position.
    bool adsb = false;
    const Value *altGeo = nullptr, *altBaro = nullptr, *alt = nullptr, *height = nullptr, *icon = nullptr;
    for (const auto& [k, v] : r) {
        switch (k.id()) {
            case ("icao24"_k).id():
                adsb = true;
                break;
            case ("alt_geo"_k).id():
                altGeo = &v;
                break;
            case ("alt_baro"_k).id():
                altBaro = &v;
                break;
            case ("alt"_k).id():
                alt = &v;
                break;
            case ("height"_k).id():
                height = &v;
                break;
            case ("icon"_k).id():
                icon = &v;
                break;
            default:
                break;
        }
    }
    if (adsb) return {altGeo ? numberOf(altGeo) : numberOf(altBaro), std::string("ft")};
    const std::string* iconText = icon ? std::get_if<std::string>(icon) : nullptr;
    if (iconText && iconText->starts_with("flarm")) return {numberOf(alt), std::string("m")};
    if (iconText && *iconText == "drone") return {numberOf(height), std::string("m")};
    return {std::nullopt, std::nullopt};
}

}  // namespace tarvelo
