/*
 * Helpers for the web server that keep no state between calls: they take apart URLs, queries and
 * header values, pack and unpack gzip, and find and read static files. The parsers work on views
 * of the text and split it before they decode it, so that an escaped separator stays data.
 * Malformed input gives a false, an empty optional or the text as it stood; the two gzip functions
 * throw instead.
 */
#include "web/http_util.h"

#include <zlib.h>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/errors.h"

namespace tarvelo {
namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed: tolower is undefined for the negative values a plain
    // char may have.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// A '%' without two hex digits after it is kept as it is, so "100%" and "%zz" come out unchanged.
// The text is decoded once: "%2541" gives "%41", not "A". An escaped plus (%2B) stays a plus even
// when plusIsSpace is set, because only a literal '+' reaches the last line of the loop.
std::string urlDecode(std::string_view in, bool plusIsSpace) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%' && i + 2 < in.size()) {
            int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

// Parameters keep their order and duplicates. "a=1&&b&c=x=y" gives a with "1", b with an empty
// value and c with "x=y": empty parts are dropped and only the first '=' divides name from value.
QueryParams parseQuery(std::string_view query) {
    QueryParams out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(urlDecode(part, true), std::string());
        else
            out.emplace_back(urlDecode(part.substr(0, eq), true), urlDecode(part.substr(eq + 1), true));
    }
    return out;
}

// A parameter present without a value gives an empty string, which differs from none. Names are
// compared exactly, case included.
std::optional<std::string> firstParam(const QueryParams& q, std::string_view name) {
    for (const auto& [k, v] : q)
        if (k == name) return v;
    return std::nullopt;
}

std::vector<std::string> allParams(const QueryParams& q, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [k, v] : q)
        if (k == name) out.push_back(v);
    return out;
}

// An entry that names gzip outranks "*" wherever it stands: "gzip;q=0, *" gives false, "br,
// *;q=0.5" gives true. With neither, as in an empty header, the answer is false.
bool acceptsGzip(std::string_view header) {
    std::optional<bool> gzip, star;
    while (!header.empty()) {
        auto comma = header.find(',');
        std::string_view item = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        auto semi = item.find(';');
        std::string coding = lower(trim(item.substr(0, semi)));
        double q = 1.0;
        if (semi != std::string_view::npos) {
            std::string_view params = item.substr(semi + 1);
            while (!params.empty()) {
                auto s2 = params.find(';');
                std::string_view p = trim(params.substr(0, s2));
                params = s2 == std::string_view::npos ? std::string_view{} : params.substr(s2 + 1);
                if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
                    // Copied because strtod needs a terminating NUL, which a view into the header
                    // does not have.
                    std::string v(p.substr(2));
                    char* end = nullptr;
                    q = std::strtod(v.c_str(), &end);
                    // A weight that is no number counts as 0, so the coding is taken as refused.
                    if (end == v.c_str()) q = 0.0;
                }
            }
        }
        if (coding == "gzip" || coding == "x-gzip") gzip = q > 0.0;
        if (coding == "*") star = q > 0.0;
    }
    if (gzip) return *gzip;
    return star.value_or(false);
}

std::string gzipCompress(std::string_view data, int level) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EncodeError("deflateInit2 failed");
    std::string out;
    // deflateBound gives the largest size the result can have, which lets one deflate call with
    // Z_FINISH complete. Anything but Z_STREAM_END is therefore an error, not a call for more
    // room.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // Read before deflateEnd, which also runs ahead of the throw so that zlib's memory is freed on
    // failure.
    std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw EncodeError("gzip compression failed");
    out.resize(produced);
    return out;
}

std::string gunzip(std::string_view data) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) throw DecodeError("inflateInit2 failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[16384];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw DecodeError("not a valid gzip stream");
        }
        // Only the filled part of the buffer is appended; avail_out is what inflate left unused. A
        // full buffer means more output may be waiting inside zlib, so the loop goes on even when
        // the input is used up.
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc != Z_STREAM_END && (zs.avail_in > 0 || zs.avail_out == 0));
    inflateEnd(&zs);
    // The input ran out before the end marker of the stream, so the text gathered so far is
    // incomplete and is not returned.
    if (rc != Z_STREAM_END) throw DecodeError("truncated gzip stream");
    return out;
}

std::string contentTypeFor(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".ico", "image/x-icon"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain; charset=utf-8"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
    };
    // Only the last extension counts, in any case: "LOGO.PNG" is image/png and "app.js.map" is
    // application/json.
    auto it = types.find(lower(file.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Compares text, so the address must be in the plain form that to_string gives, without port or
// brackets.
bool isLocalPeer(std::string_view peer) {
    return peer == "127.0.0.1" || peer == "::1";
}

// Judges a Host header value, with or without a port: "LocalHost:8080" and "[::1]:80" pass. The
// name must match as a whole, so "localhost.example" fails, as does an empty value.
bool isLoopbackHost(std::string_view host) {
    std::string h = lower(trim(host));
    std::string_view name = h;
    if (!name.empty() && name.front() == '[') {
        auto close = name.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = name.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            rest.remove_prefix(1);
            // all_of is true for no characters, so a colon with nothing after it is accepted, here
            // and in the branch below.
            if (!std::all_of(rest.begin(), rest.end(), [](char c) { return std::isdigit((unsigned char)c); }))
                return false;
        }
        return name.substr(0, close + 1) == "[::1]";
    }
    // An IPv6 address without brackets fails here: in "::1" the first colon is taken as the
    // port's, and ":1" is not all digits.
    auto colon = name.find(':');
    if (colon != std::string_view::npos) {
        std::string_view port = name.substr(colon + 1);
        if (!std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit((unsigned char)c); }))
            return false;
        name = name.substr(0, colon);
    }
    return name == "127.0.0.1" || name == "localhost";
}

// Parameters after the semicolon are ignored: "application/json; charset=utf-8" passes,
// "application/problem+json" does not.
bool isJsonContentType(std::string_view contentType) {
    auto semi = contentType.find(';');
    return lower(trim(contentType.substr(0, semi))) == "application/json";
}

// Zero, null, false and empty strings, arrays and objects count as false. Content is not
// interpreted, so the strings "0" and "false" are true.
bool truthy(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return false;
        case nlohmann::json::value_t::boolean:
            return v.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case nlohmann::json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case nlohmann::json::value_t::number_float:
            return v.get<double>() != 0.0;
        case nlohmann::json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            return !v.empty();
        default:
            return true;
    }
}

std::optional<fs::path> resolveStaticFile(const fs::path& root, std::string_view relative) {
    // Judge the path by its segments before touching the file system: no empty name, no absolute
    // part, no "." or ".." segment, no NUL and no backslash (a separator elsewhere).
    if (relative.empty() || relative.find('\0') != std::string_view::npos ||
        relative.find('\\') != std::string_view::npos)
        return std::nullopt;
    fs::path rel;
    std::string_view rest = relative;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (seg.empty()) {
            // Only a leading slash is refused; a doubled one further on is skipped, so
            // "js//app.js" means js/app.js.
            if (rel.empty()) return std::nullopt;  // leading slash: absolute
            continue;
        }
        // A colon could name a drive on Windows, and appending such a segment would replace the
        // path built so far.
        if (seg == "." || seg == ".." || seg.find(':') != std::string_view::npos) return std::nullopt;
        rel /= std::string(seg);
    }
    if (rel.empty()) return std::nullopt;
    std::error_code ec;
    // The root is resolved too, so that both sides of the comparison below are free of links.
    // canonical fails for a path that does not exist, which gives none.
    fs::path realRoot = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path real = fs::canonical(realRoot / rel, ec);
    if (ec) return std::nullopt;
    // Symbolic links may point anywhere; what they resolve to must still lie below the root.
    auto [rootEnd, realIt] = std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
    // The comparison goes by path components, not characters: with the root /srv/web, the file
    // /srv/website/a.js differs at the second name and is refused.
    if (rootEnd != realRoot.end()) return std::nullopt;
    if (!fs::is_regular_file(real, ec)) return std::nullopt;
    return real;
}

// An empty file gives an empty string, not none: copying nothing sets the fail state of ss, while
// only in is checked. Binary mode keeps line ends as they are on disk.
std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

}  // namespace tarvelo
