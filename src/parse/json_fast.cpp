#include "parse/json_fast.h"

#include <simdjson.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "parse/adsb_json.h"
#include "parse/json_depth.h"

namespace tarvelo {

namespace {

namespace dom = simdjson::dom;
using Type = dom::element_type;

// Longer texts (an MQTT message of many lines is split before this) are rare enough to leave
// to the full decoder rather than grow the per-thread buffers for them.
constexpr std::size_t kMaxFastLine = 64 * 1024;

// The parser keeps its buffers from line to line; one per thread, since decoders for different
// sources run at the same time. It carries nothing from one line to the next but capacity.
struct FastParser {
    // Deeper lines fail here and go to the full decoder, which refuses them. Allocated for the
    // longest line up front, since growing the buffers later keeps the depth they were made with.
    FastParser() {
        if (parser.allocate(kMaxFastLine, kMaxJsonDepth) != simdjson::SUCCESS) {
            // Left to allocate on first use; lines too deep for the full decoder still fail there.
        }
    }
    dom::parser parser;
    std::string padded;
};

FastParser& fastParser() {
    thread_local FastParser p;
    return p;
}

// A scalar member as the full decoder reads it (record_json.cpp). Arrays and objects are not
// taken here (readAdsbObject leaves such lines to the full decoder).
void readScalar(dom::element e, JsonMember& out) {
    switch (e.type()) {
        case Type::NULL_VALUE:
            out.kind = JsonMember::Kind::Null;
            out.falsy = true;
            return;
        case Type::STRING: {
            std::string_view s = e.get_string().value_unsafe();
            out.kind = JsonMember::Kind::Text;
            out.falsy = s.empty();
            out.value = Value{std::string(s)};
            return;
        }
        case Type::BOOL: {
            bool b = e.get_bool().value_unsafe();
            out.kind = JsonMember::Kind::Other;
            out.falsy = !b;
            out.value = Value{b};
            return;
        }
        case Type::INT64: {
            std::int64_t i = e.get_int64().value_unsafe();
            out.kind = JsonMember::Kind::Other;
            out.falsy = i == 0;
            out.value = Value{i};
            return;
        }
        case Type::UINT64: {
            // Only integers beyond the signed range come as unsigned.
            std::uint64_t u = e.get_uint64().value_unsafe();
            out.kind = JsonMember::Kind::Other;
            out.falsy = u == 0;
            {
                if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    out.value = Value{static_cast<std::int64_t>(u)};
                else
                    out.value = Value{static_cast<double>(u)};
            }
            return;
        }
        case Type::DOUBLE: {
            double d = e.get_double().value_unsafe();
            out.kind = JsonMember::Kind::Other;
            out.falsy = d == 0.0;
            out.value = std::isfinite(d) ? Value{d} : Value{};
            return;
        }
        default:
            return;
    }
}

// A member name of up to seven bytes packed with its length into one integer, so that finding
// it among the names the decoder reads is a switch rather than a run of text comparisons.
constexpr std::uint64_t packName(std::string_view s) {
    std::uint64_t v = std::uint64_t{s.size()} << 56;
    for (std::size_t i = 0; i < s.size(); ++i)
        v |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    return v;
}

static_assert(std::endian::native == std::endian::little, "names are packed in memory order");

std::size_t adsbMemberIndex(std::string_view key) {
    using namespace adsb_json;
    if (key.size() > 7) return Count;
    // The bytes are read in overlapping pieces of fixed size: a copy of variable length through
    // memory would stall the load that follows it.
    const char* p = key.data();
    const std::size_t n = key.size();
    std::uint64_t v = 0;
    if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        v = lo | (std::uint64_t{hi} << (8 * (n - 4)));
    } else if (n > 0) {
        v = std::uint64_t{static_cast<unsigned char>(p[0])} |
            std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2)) |
            std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1));
    }
    v |= std::uint64_t{n} << 56;
    switch (v) {
#define TARVELO_ADSB_MEMBER(m) \
    case packName(kNames[m]):  \
        return m;
        TARVELO_ADSB_MEMBER(Icao)
        TARVELO_ADSB_MEMBER(Ident)
        TARVELO_ADSB_MEMBER(Call)
        TARVELO_ADSB_MEMBER(Squawk)
        TARVELO_ADSB_MEMBER(Lat)
        TARVELO_ADSB_MEMBER(Lon)
        TARVELO_ADSB_MEMBER(BaroAlt)
        TARVELO_ADSB_MEMBER(AltBaro)
        TARVELO_ADSB_MEMBER(GeoAlt)
        TARVELO_ADSB_MEMBER(Track)
        TARVELO_ADSB_MEMBER(HVelo)
        TARVELO_ADSB_MEMBER(VelH)
        TARVELO_ADSB_MEMBER(VVelo)
        TARVELO_ADSB_MEMBER(VelV)
        TARVELO_ADSB_MEMBER(Ecat)
        TARVELO_ADSB_MEMBER(Surf)
#undef TARVELO_ADSB_MEMBER
        default:
            return Count;
    }
}
static_assert(adsb_json::Count == 16, "every member the decoder reads has its case above");
static_assert([] {
    for (auto n : adsb_json::kNames)
        if (n.size() > 7) return false;
    return true;
}());

// The members an ADS-B object names, into `m` (all absent on entry). False when the fast path
// cannot take the object: a member it reads is named twice (the full decoder's document keeps
// the last one) or holds a list or an object, or the address is neither absent, null nor text
// (which abandons the line, in the full decoder's words).
bool readAdsbObject(dom::object obj, AdsbJsonMembers& m) {
    for (dom::key_value_pair field : obj) {
        const std::size_t i = adsbMemberIndex(field.key);
        if (i == adsb_json::Count) continue;
        if (m[i].kind != JsonMember::Kind::Absent) return false;
        const Type t = field.value.type();
        if (t == Type::ARRAY || t == Type::OBJECT) return false;
        if (i == adsb_json::Icao && t != Type::STRING && t != Type::NULL_VALUE) return false;
        readScalar(field.value, m[i]);
    }
    return true;
}

// Back to all absent, without rewriting the whole table for every object.
void clearMembers(AdsbJsonMembers& m) {
    for (JsonMember& x : m) {
        if (x.kind == JsonMember::Kind::Absent) continue;
        x.kind = JsonMember::Kind::Absent;
        x.falsy = true;
        if (!isNull(x.value)) x.value = std::monostate{};
    }
}

enum EnvelopeMember : std::size_t {
    Ver,
    Src,
    Adsb,
    Flarm,
    Remoteid,
    Uat,
    Adslt,
    Gnss,
    Sensor,
    StationParams,
    Count
};
constexpr std::string_view kEnvelopeNames[Count] = {"ver", "src",   "adsb", "flarm",  "remoteid",
                                                    "uat", "adslt", "gnss", "sensor", "StationParams"};

// ver compared with 1 as a number: 1, 1.0 and true count.
bool equalsOne(dom::element e) {
    switch (e.type()) {
        case Type::BOOL:
            return e.get_bool().value_unsafe();
        case Type::INT64:
            return e.get_int64().value_unsafe() == 1;
        case Type::UINT64:
            return e.get_uint64().value_unsafe() == 1;
        case Type::DOUBLE:
            return e.get_double().value_unsafe() == 1.0;
        default:
            return false;
    }
}

}  // namespace

std::optional<DecodeResult> parseLineJsonFast(std::string_view line, std::int64_t now) {
    if (line.size() > kMaxFastLine) return std::nullopt;
    FastParser& fp = fastParser();
    fp.padded.assign(line);
    fp.padded.append(simdjson::SIMDJSON_PADDING, '\0');
    dom::element root;
    // Not valid JSON here may still be read by the full decoder (a byte-order mark, an integer
    // beyond 64 bits); it decides.
    if (fp.parser.parse(fp.padded.data(), line.size(), false).get(root)) return std::nullopt;
    dom::object env;
    if (root.get(env)) return std::nullopt;

    dom::element members[Count];
    bool present[Count] = {};
    for (dom::key_value_pair field : env) {
        std::size_t i = 0;
        while (i < Count && kEnvelopeNames[i] != field.key) ++i;
        if (i == Count) continue;
        if (present[i]) return std::nullopt;
        present[i] = true;
        members[i] = field.value;
    }
    if (!present[Ver] || !equalsOne(members[Ver])) return DecodeResult{std::nullopt};
    // The first payload member present decides; only ADS-B arrays are taken here.
    std::size_t payload = Adsb;
    while (payload < Count && !present[payload]) ++payload;
    if (payload != Adsb) return std::nullopt;
    dom::array objects;
    if (members[Adsb].get(objects)) return std::nullopt;

    std::string station;
    if (present[Src]) {
        const Type t = members[Src].type();
        if (t == Type::STRING)
            station = std::string(members[Src].get_string().value_unsafe());
        else if (t != Type::NULL_VALUE)
            return std::nullopt;
    }

    // Messages are written once every object has been decoded: a line left to the full decoder
    // half-way must not find some of its messages already written.
    Records out;
    out.reserve(objects.size());
    AdsbJsonMembers m;
    for (dom::element e : objects) {
        dom::object obj;
        if (e.get(obj)) return std::nullopt;
        clearMembers(m);
        if (!readAdsbObject(obj, m)) return std::nullopt;
        if (std::optional<Record> r = buildAdsbJsonRecord(m, station, now)) out.push_back(std::move(*r));
    }
    for (const Record& r : out) logAdsbJsonRecord(r);
    return DecodeResult{std::move(out)};
}

}  // namespace tarvelo
