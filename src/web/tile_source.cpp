/*
 * Opens the configured map tile source and fetches single tiles from it. TileSource::open decides
 * the kind from the setting: a URL template is only kept for the page, a folder is read file by
 * file, and an MBTiles file is queried through one prepared SQLite statement. parseTileAddress
 * turns the tail of a request path into numbers within the grid, which tile() relies on and does
 * not check again. After open() a source changes only in its SQLite statement, which dbMutex_
 * guards.
 */
#include "web/tile_source.h"
#include "web/http_util.h"

#include <sqlite3.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tarvelo {
namespace fs = std::filesystem;

namespace {

// Deeper than any tile set: 2^30 columns already make centimetre tiles.
constexpr int kMaxTileZoom = 30;

// {z} alone decides, before the file system is asked; open() then insists on {x} and {y} too.
bool isUrlTemplate(const std::string& setting) {
    return setting.find("{z}") != std::string::npos;
}

// The media type of a tile from its first bytes: MBTiles files need not name their format.
std::string sniffImageType(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG")) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    // A WebP file has RIFF in bytes 0 to 3, a length in 4 to 7 and WEBP in 8 to 11. The size check
    // comes first because substr(8) throws on a shorter text.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    if (bytes.starts_with("GIF8")) return "image/gif";
    return "application/octet-stream";
}

// At most 12 digits, so the value always fits a long long. Both folder names and the parts of a
// tile address pass through here.
std::optional<long long> wholeNumber(std::string_view text) {
    // Digits only: no sign, space or other text ever reaches a file name.
    if (text.empty() || text.size() > 12) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The deepest zoom folder of a z/x/y tree: its numbered subfolders.
std::optional<int> deepestZoomFolder(const fs::path& folder) {
    std::optional<int> deepest;
    std::error_code ec;
    // A folder that cannot be opened gives an empty iteration, and so no deepest zoom, instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_directory(ec)) continue;
        auto z = wholeNumber(entry.path().filename().string());
        if (z && *z <= kMaxTileZoom && (!deepest || *z > *deepest)) deepest = static_cast<int>(*z);
    }
    return deepest;
}

}  // namespace

// "9/267/178.png" becomes z 9, x 267, y 178. A further slash ends up in the row or its extension
// and makes the address invalid.
std::optional<TileAddress> parseTileAddress(std::string_view rest) {
    const auto firstSlash = rest.find('/');
    if (firstSlash == std::string_view::npos) return std::nullopt;
    const auto secondSlash = rest.find('/', firstSlash + 1);
    if (secondSlash == std::string_view::npos) return std::nullopt;
    std::string_view row = rest.substr(secondSlash + 1);
    // The row may carry the extension a template for another server would have.
    if (auto dot = row.find('.'); dot != std::string_view::npos) {
        const std::string_view ext = row.substr(dot);
        if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp") return std::nullopt;
        row = row.substr(0, dot);
    }
    auto z = wholeNumber(rest.substr(0, firstSlash));
    auto x = wholeNumber(rest.substr(firstSlash + 1, secondSlash - firstSlash - 1));
    auto y = wholeNumber(row);
    if (!z || !x || !y || *z > kMaxTileZoom) return std::nullopt;
    // At zoom 9 the grid is 512 tiles wide, so columns and rows run from 0 to 511. The zoom limit
    // tested above keeps the shift within a long long.
    const long long side = 1ll << *z;
    if (*x >= side || *y >= side) return std::nullopt;
    return TileAddress{static_cast<int>(*z), *x, *y};
}

std::shared_ptr<TileSource> TileSource::open(const std::string& setting) {
    if (setting.empty()) throw TileSourceError("the tiles setting is empty");
    if (isUrlTemplate(setting)) {
        if (setting.find("{x}") == std::string::npos || setting.find("{y}") == std::string::npos)
            throw TileSourceError("tile URL template '" + setting + "' lacks {x} or {y}");
        // make_shared cannot reach the private constructor, hence the plain new.
        std::shared_ptr<TileSource> source(new TileSource(Kind::UrlTemplate));
        source->urlTemplate_ = setting;
        return source;
    }
    const fs::path path(setting);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (fs::is_directory(status)) {
        std::shared_ptr<TileSource> source(new TileSource(Kind::Folder));
        source->folder_ = path;
        source->maxZoom_ = deepestZoomFolder(path);
        return source;
    }
    if (!fs::exists(status))
        throw TileSourceError("tiles folder or MBTiles file '" + setting + "' does not exist");
    std::shared_ptr<TileSource> source(new TileSource(Kind::MbTiles));
    // The source already belongs to the shared_ptr: if this throws, the destructor still releases
    // the connection and the statement opened so far.
    source->openMbTiles(path);
    return source;
}

void TileSource::openMbTiles(const fs::path& file) {
    const std::string name = file.string();
    // NOMUTEX turns off SQLite's own lock on the connection, so dbMutex_ is what keeps two
    // requests apart in tile().
    if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        // SQLite sets a handle even when opening fails, except when it has no memory for one; the
        // message is read from that handle.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        throw TileSourceError("cannot open MBTiles file '" + name + "': " + why);
    }
    // SQLite reads the header only when a statement is prepared: a file that is no database, or
    // a database without the tiles table, fails here.
    const char* query =
        "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3";
    if (sqlite3_prepare_v2(db_, query, -1, &tileQuery_, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db_);
        throw TileSourceError("'" + name + "' is not an MBTiles file: " + why);
    }
    const auto format = metadata("format");
    if (format == "pbf")
        throw TileSourceError("'" + name + "' holds vector tiles; only raster tiles can be shown");
    // Any other format, or none, leaves mbTilesType_ empty, and tile() then looks at each tile's
    // bytes.
    if (format == "png") mbTilesType_ = "image/png";
    if (format == "jpg" || format == "jpeg") mbTilesType_ = "image/jpeg";
    if (format == "webp") mbTilesType_ = "image/webp";
    attribution_ = metadata("attribution").value_or("");
    if (auto z = metadata("maxzoom")) {
        // A maxzoom that is no whole number or lies above kMaxTileZoom is ignored, not an error.
        if (auto n = wholeNumber(*z); n && *n <= kMaxTileZoom) maxZoom_ = static_cast<int>(*n);
    }
}

TileSource::~TileSource() {
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    if (tileQuery_) sqlite3_finalize(tileQuery_);
    if (db_) sqlite3_close(db_);
}

// Called only from openMbTiles, before other threads can have the source, and so without dbMutex_.
std::optional<std::string> TileSource::metadata(const char* name) const {
    sqlite3_stmt* stmt = nullptr;
    // The metadata table is optional in practice: a file without it has no format or attribution.
    if (sqlite3_prepare_v2(db_, "SELECT value FROM metadata WHERE name = ?1", -1, &stmt, nullptr) !=
        SQLITE_OK)
        return std::nullopt;
    std::optional<std::string> value;
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy; name must live until the
    // statement is finalized.
    sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        // Copied at once, since the column's text is gone after finalize. An SQL NULL leaves the
        // value unset.
        if (text) value = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
    return value;
}

std::string TileSource::pageUrl() const {
    if (kind_ == Kind::UrlTemplate) return urlTemplate_;
    return "/tiles/{z}/{x}/{y}";
}

std::optional<Tile> TileSource::tile(int z, long long x, long long y) const {
    if (kind_ == Kind::Folder) {
        // Built from the three numbers alone, never from the request's text.
        const fs::path dir = folder_ / std::to_string(z) / std::to_string(x);
        // The first extension that exists wins: with both 5.png and 5.jpg the PNG is served.
        for (const char* ext : {".png", ".jpg", ".jpeg", ".webp"}) {
            const fs::path file = dir / (std::to_string(y) + ext);
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) continue;
            auto bytes = readWholeFile(file);
            // A file that is there but cannot be read counts as no tile; the other extensions are
            // not tried.
            if (!bytes) return std::nullopt;
            std::string type = sniffImageType(*bytes);
            return Tile{std::move(type), std::move(*bytes)};
        }
        return std::nullopt;
    }
    if (kind_ != Kind::MbTiles) return std::nullopt;
    // MBTiles count rows from the south.
    const long long tmsRow = (1ll << z) - 1 - y;
    std::lock_guard lk(dbMutex_);
    // A statement must be reset before it is bound again, and the return for a missing row below
    // leaves it stepped.
    sqlite3_reset(tileQuery_);
    sqlite3_bind_int(tileQuery_, 1, z);
    sqlite3_bind_int64(tileQuery_, 2, x);
    sqlite3_bind_int64(tileQuery_, 3, tmsRow);
    if (sqlite3_step(tileQuery_) != SQLITE_ROW) return std::nullopt;
    const auto* data = static_cast<const char*>(sqlite3_column_blob(tileQuery_, 0));
    const int size = sqlite3_column_bytes(tileQuery_, 0);
    // The blob belongs to the statement and is invalid after the reset, so the bytes are copied
    // first, still under the lock.
    std::string bytes = data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
    sqlite3_reset(tileQuery_);
    if (bytes.empty()) return std::nullopt;
    std::string type = mbTilesType_.empty() ? sniffImageType(bytes) : mbTilesType_;
    return Tile{std::move(type), std::move(bytes)};
}

}  // namespace tarvelo
