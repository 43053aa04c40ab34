// The user's own tiles: the tile address of a request, a folder and an MBTiles file served at
// /tiles/ (rows counted from the north, MBTiles' from the south), the settings that cannot be
// used, and what the page is told of them.
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "web/tile_source.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

// One row of the tiles table. tmsRow is stored unchanged, so a test does the flip itself: the tile
// asked for as row y at zoom z belongs in row 2^z - 1 - y.
struct SqlTile {
    int z;
    int column;
    int tmsRow;
    std::string bytes;
};

// An MBTiles file made here, with the metadata given (name, value) and these tiles.
void writeMbTiles(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& metadata,
                  const std::vector<SqlTile>& tiles) {
    sqlite3* db = nullptr;
    // The ASSERT macros return from the function they stand in, so this helper has to be void, and
    // a failure here does not end the calling test.
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE metadata (name TEXT, value TEXT);"
                           "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER,"
                           " tile_data BLOB);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* meta = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO metadata VALUES (?1, ?2)", -1, &meta, nullptr), SQLITE_OK);
    for (const auto& [name, value] : metadata) {
        // Parameters count from 1. SQLITE_TRANSIENT has SQLite copy the text at once, and the
        // length -1 means up to the first zero byte.
        sqlite3_bind_text(meta, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(meta, 2, value.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(meta), SQLITE_DONE);
        // A statement that has been stepped must be reset before it takes new values; without this
        // the second row's binds would fail.
        sqlite3_reset(meta);
    }
    // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so both are
    // finalized before it.
    sqlite3_finalize(meta);
    sqlite3_stmt* put = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)", -1, &put, nullptr),
              SQLITE_OK);
    for (const auto& t : tiles) {
        sqlite3_bind_int(put, 1, t.z);
        sqlite3_bind_int(put, 2, t.column);
        sqlite3_bind_int(put, 3, t.tmsRow);
        // The blob's length is passed explicitly, so zero bytes inside a tile would be stored too.
        sqlite3_bind_blob(put, 4, t.bytes.data(), static_cast<int>(t.bytes.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(put), SQLITE_DONE);
        sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    sqlite3_close(db);
}

// Only the leading signature is that of an image; plain text follows. That is enough for tests
// that tell the type by the first bytes or compare whole bodies, but no decoder would accept it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "tile-bytes";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-bytes";

TEST(TileAddress, OnlyThreeWholeNumbersWithinTheGrid) {
    struct Case {
        const char* rest;
        bool valid;
        int z = 0;
        long long x = 0, y = 0;
    };
    // Zoom z has 2^z columns and rows, so at zoom 3 the last valid number is 7 and at zoom 30 it
    // is 2^30 - 1 = 1073741823. Zoom 31 is refused whatever the column. Signs are refused even
    // where the value would be zero ("-0"), and so is a number too long for 64 bits.
    const Case cases[] = {
        {"0/0/0", true, 0, 0, 0},
        {"3/7/5", true, 3, 7, 5},
        {"3/7/5.png", true, 3, 7, 5},
        {"30/1073741823/0", true, 30, 1073741823, 0},
        {"3/8/0", false, 0, 0, 0},  // column beyond the grid of zoom 3
        {"3/0/8", false, 0, 0, 0},
        {"31/0/0", false, 0, 0, 0},
        {"-1/0/0", false, 0, 0, 0},
        {"1/-0/0", false, 0, 0, 0},
        {"a/0/0", false, 0, 0, 0},
        {"1/0", false, 0, 0, 0},
        {"1/0/0/0", false, 0, 0, 0},
        {"1/0/", false, 0, 0, 0},
        {"1//0", false, 0, 0, 0},
        {"1/../0", false, 0, 0, 0},
        {"1/0/0.exe", false, 0, 0, 0},
        {"1/0/0.png/x", false, 0, 0, 0},
        {" 1/0/0", false, 0, 0, 0},
        {"1/0/0x1", false, 0, 0, 0},
        {"99999999999999999999/0/0", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto a = parseTileAddress(c.rest);
        ASSERT_EQ(a.has_value(), c.valid) << c.rest;
        // A refused address has no numbers to compare; the ASSERT above has already checked that
        // it was meant to be refused.
        if (!a) continue;
        EXPECT_EQ(a->z, c.z) << c.rest;
        EXPECT_EQ(a->x, c.x) << c.rest;
        EXPECT_EQ(a->y, c.y) << c.rest;
    }
}

// Gives each test a directory named after the process and the test, so test programs running side
// by side don't share files.
class TileFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              fs::path("tarvelo-tiles-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a directory of this name, since process ids come
        // round again.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The overload with an error code doesn't throw, so a failed clean-up doesn't fail the
        // test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

TEST_F(TileFiles, MbTilesRowsAreFlippedAndMetadataRead) {
    // Zoom 2 has rows 0..3: the north's row 0 is MBTiles row 3.
    writeMbTiles(dir / "a.mbtiles",
                 {{"attribution", "Survey <b>office</b>"}, {"maxzoom", "14"}, {"format", "png"}},
                 {{2, 1, 3, kPng}, {2, 1, 0, kJpeg}});
    auto source = TileSource::open((dir / "a.mbtiles").string());
    EXPECT_EQ(source->kind(), TileSource::Kind::MbTiles);
    EXPECT_EQ(source->pageUrl(), "/tiles/{z}/{x}/{y}");
    EXPECT_EQ(source->attribution(), "Survey <b>office</b>");
    EXPECT_EQ(source->maxZoom(), 14);
    // Row 0 from the north is looked up as 4 - 1 - 0 = 3, where the PNG was stored; row 3 below
    // becomes 0 and finds the JPEG.
    auto north = source->tile(2, 1, 0);
    ASSERT_TRUE(north);
    EXPECT_EQ(north->bytes, kPng);
    EXPECT_EQ(north->contentType, "image/png");
    auto south = source->tile(2, 1, 3);
    ASSERT_TRUE(south);
    EXPECT_EQ(south->bytes, kJpeg);
    // Each miss differs from a stored tile in one part: the row, the column, then the zoom. All
    // lie below the file's maxzoom of 14, so a gap inside the declared range gives no tile rather
    // than an error.
    EXPECT_FALSE(source->tile(2, 1, 1));
    EXPECT_FALSE(source->tile(2, 0, 0));
    EXPECT_FALSE(source->tile(3, 1, 0));
}

TEST_F(TileFiles, MbTilesWithoutFormatTellsTheTypeByItsBytes) {
    // Zoom 0 has a single row, which the flip leaves at 0.
    writeMbTiles(dir / "b.mbtiles", {}, {{0, 0, 0, kJpeg}});
    auto source = TileSource::open((dir / "b.mbtiles").string());
    EXPECT_EQ(source->attribution(), "");
    // Without a maxzoom entry the value stays unset; it is not worked out from the rows, unlike a
    // folder's, which comes from its zoom directories.
    EXPECT_FALSE(source->maxZoom());
    auto t = source->tile(0, 0, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->contentType, "image/jpeg");
}

TEST_F(TileFiles, SettingsThatCannotBeUsedSayWhy) {
    writeFile(dir / "text.mbtiles", "this is no database, just some text that is long enough");
    {
        // A sound SQLite database that lacks the tables, so it gets past the check that stops
        // text.mbtiles and fails on the missing tiles table.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "other.db").string().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (a INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // The file holds no tiles at all, so the refusal can only come from the format entry.
    writeMbTiles(dir / "vector.mbtiles", {{"format", "pbf"}}, {});
    struct Case {
        std::string setting;
        std::string message;
    };
    const Case cases[] = {
        {(dir / "text.mbtiles").string(), "is not an MBTiles file: file is not a database"},
        {(dir / "other.db").string(), "is not an MBTiles file: no such table: tiles"},
        {(dir / "vector.mbtiles").string(), "holds vector tiles"},
        {(dir / "no-such-folder").string(), "does not exist"},
        {"https://tiles.example/{z}/{x}.png", "lacks {x} or {y}"},
        {"", "empty"},
    };
    for (const auto& c : cases) {
        try {
            TileSource::open(c.setting);
            // Reached only when open did not throw. ADD_FAILURE doesn't return, so the remaining
            // settings are still tried.
            ADD_FAILURE() << "opened: " << c.setting;
        } catch (const TileSourceError& e) {
            const std::string what = e.what();
            // Only a fragment is compared, which leaves the message free to name the path,
            // different in each run. The next check holds it to a single line.
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
    // Nothing was written into a file opened read-only.
    EXPECT_FALSE(fs::exists(dir / "text.mbtiles-journal"));
}

TEST_F(TileFiles, FolderTilesAndTemplates) {
    // Folders are laid out as zoom/column/row with the row counted from the north, so 5/17/11 is
    // found without a flip.
    writeFile(dir / "tiles" / "5" / "17" / "11.png", kPng);
    writeFile(dir / "tiles" / "7" / "0" / "0.jpg", kJpeg);
    auto folder = TileSource::open((dir / "tiles").string());
    EXPECT_EQ(folder->kind(), TileSource::Kind::Folder);
    EXPECT_EQ(folder->pageUrl(), "/tiles/{z}/{x}/{y}");
    // The highest zoom directory present, 7, gives the limit; a folder has no metadata here.
    EXPECT_EQ(folder->maxZoom(), 7);
    auto t = folder->tile(5, 17, 11);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bytes, kPng);
    EXPECT_EQ(t->contentType, "image/png");
    // The address names no extension, so the .jpg is found as readily as the .png.
    EXPECT_EQ(folder->tile(7, 0, 0)->contentType, "image/jpeg");
    EXPECT_FALSE(folder->tile(5, 17, 12));

    const std::string url = "http://maps.local:8080/osm/{z}/{x}/{y}.png";
    // A template goes to the page unchanged and the page fetches from that address itself, so
    // tile() has nothing to give.
    auto remote = TileSource::open(url);
    EXPECT_EQ(remote->kind(), TileSource::Kind::UrlTemplate);
    EXPECT_EQ(remote->pageUrl(), url);
    EXPECT_FALSE(remote->tile(0, 0, 0));
}

class TileRoutes : public WebServerTest {};

TEST_F(TileRoutes, ServedToEveryComputerAndNamedInThePage) {
    const fs::path file = appDir / "own.mbtiles";
    // At zoom 1 the stored row 1 is the north's row 0, served as /tiles/1/0/0. No format is given,
    // so image/png below has to come from the bytes.
    writeMbTiles(file, {{"attribution", "Own survey"}, {"maxzoom", "9"}}, {{1, 0, 1, kPng}});
    // Before any tiles are set the path is unknown.
    EXPECT_EQ(httpGet(port, "/tiles/1/0/0").status, 404);
    // Fetching the page now matters: it gets built once without tiles, and the later fetch shows
    // that this build is not handed out again.
    const std::string before = httpGet(port, "/").text();
    EXPECT_EQ(before.find("tileUrl"), std::string::npos);

    // Takes effect on the running server; no restart is needed.
    app->setTileSource(TileSource::open(file.string()));
    for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
        auto r = httpGet(port, "/tiles/1/0/0", from);
        ASSERT_EQ(r.status, 200) << from;
        EXPECT_EQ(r.header("content-type"), "image/png");
        EXPECT_EQ(r.body, kPng);
    }
    // The first target is a valid address without a stored tile and the second is beyond the
    // grid's two columns. The rest are malformed, two of them with dots that would climb out of a
    // folder, one of these percent-encoded.
    for (const char* target : {"/tiles/1/0/1", "/tiles/1/2/0", "/tiles/1/0", "/tiles/../own.mbtiles",
                               "/tiles/1/0/%2e%2e", "/tiles/"}) {
        EXPECT_EQ(httpGet(port, target).status, 404) << target;
    }
    // The page built before is built anew and names the program's own tile path.
    const std::string page = httpGet(port, "/", "127.0.0.2").text();
    const std::string open = "<script type=\"application/json\" id=\"page-config\">";
    auto b = page.find(open);
    ASSERT_NE(b, std::string::npos);
    // Moves past the opening tag so that the JSON runs from here to the next closing tag. The
    // ASSERT above has to come first, as adding to npos would wrap round to a small offset.
    b += open.size();
    const auto config = nlohmann::json::parse(page.substr(b, page.find("</script>", b) - b));
    EXPECT_EQ(config.at("tileUrl"), "/tiles/{z}/{x}/{y}");
    EXPECT_EQ(config.at("tileAttribution"), "Own survey");
    EXPECT_EQ(config.at("tileMaxZoom"), 9);
    // Unsets the source while the file still exists; TearDown deletes the directory holding it.
    app->setTileSource(nullptr);
}

}  // namespace
}  // namespace tarvelo::test
