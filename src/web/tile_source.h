#pragma once
// The user's own map tiles: a URL template of the user's tile server, which the page asks itself,
// or a folder of z/x/y.png files or an MBTiles file, which the program serves at
// /tiles/{z}/{x}/{y}.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvelo {

// A tiles setting that cannot be used: a folder that does not exist, a file that is not an
// MBTiles file. One line, printed after "Error: ".
class TileSourceError : public Error {
  public:
    using Error::Error;
};

// One tile's bytes and their media type.
struct Tile {
    std::string contentType;
    std::string bytes;
};

class TileSource {
  public:
    enum class Kind { UrlTemplate, Folder, MbTiles };

    // Reads the setting: text with {z}, {x} and {y} is a URL template, a folder is a folder of
    // z/x/y.png files, any other existing file must be an MBTiles file (opened read-only now, so
    // that a file that is none stops the start). Throws TileSourceError.
    static std::shared_ptr<TileSource> open(const std::string& setting);

    ~TileSource();
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    Kind kind() const { return kind_; }
    // What the page's base layer asks: the template itself, or the program's own tile path.
    std::string pageUrl() const;
    // The attribution the page shows with the tiles; the MBTiles file's own when it has one.
    const std::string& attribution() const { return attribution_; }
    // The deepest zoom there are tiles for, when the source tells it.
    std::optional<int> maxZoom() const { return maxZoom_; }

    // The tile at zoom z, column x and row y counted from the north (as the page asks); nullopt
    // when there is none, or for a template, whose tiles the program never serves.
    std::optional<Tile> tile(int z, long long x, long long y) const;

  private:
    explicit TileSource(Kind kind) : kind_(kind) {}
    void openMbTiles(const std::filesystem::path& file);
    std::optional<std::string> metadata(const char* name) const;

    Kind kind_;
    std::string urlTemplate_;
    std::filesystem::path folder_;
    std::string attribution_;
    std::optional<int> maxZoom_;
    // One read-only connection; SQLite statements are not for two threads at once.
    mutable std::mutex dbMutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* tileQuery_ = nullptr;
    std::string mbTilesType_;  // from the metadata's format, empty when it names none
};

// The zoom, column and row of a path below /tiles/ ("9/267/178", a ".png" or other extension
// after the row allowed), or nullopt when it is not three whole numbers within the tile grid.
struct TileAddress {
    int z;
    long long x;
    long long y;
};
std::optional<TileAddress> parseTileAddress(std::string_view rest);

}  // namespace tarvelo
