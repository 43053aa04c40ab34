// The aircraft database: CSV files as the open databases write them, plain and gzip, read into the
// index that the map's look-ups use.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include <fstream>
#include <string>

#include "store/aircraft_database.h"
#include "support/errors.h"
#include "tests/support/subprocess.h"

namespace tarvelo {
namespace {

using testing::TempDir;

// Writes the text as it stands and returns the full path. The stream is a temporary, so it is
// flushed and closed at the end of its statement, and the file is complete before a caller loads
// it. Binary mode keeps the bytes exact, which matters for the CRLF case.
std::string written(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// One aircraft as a look-up should return it. An empty string means the field must come back
// empty, not that it goes unchecked.
struct Expected {
    const char* address;
    const char* registration;
    const char* typeCode;
    const char* model;
    const char* operatedBy;
};

// One file and what loading it must give. The cases below fill the fields by position, so their
// order here matters. The test body does not read the description.
struct FileCase {
    const char* what;
    std::string text;
    // Distinct addresses, not rows: two rows for one address count once.
    std::size_t aircraft;
    // Rows with data but no readable address; blank lines are not counted.
    std::size_t skipped;
    std::vector<Expected> found;
    std::vector<const char*> notFound;
};

class AircraftDatabaseFiles : public ::testing::TestWithParam<FileCase> {};

// Writes the case's text to a file, loads it, and compares the counts before the look-ups. The
// summary and the index are both held to the same number of aircraft, so they cannot drift apart.
TEST_P(AircraftDatabaseFiles, ReadsWhatTheFileHolds) {
    const FileCase& c = GetParam();
    TempDir dir;
    AircraftDatabase::Summary s;
    const auto db = AircraftDatabase::load(written(dir, "aircraft.csv", c.text), &s);
    EXPECT_EQ(s.aircraft, c.aircraft);
    EXPECT_EQ(db->size(), c.aircraft);
    EXPECT_EQ(s.skipped, c.skipped);
    for (const Expected& e : c.found) {
        const auto got = db->find(std::string_view(e.address));
        // Ends the test here on a miss, because the lines below dereference the result.
        ASSERT_TRUE(got) << e.address;
        EXPECT_EQ(got->registration, e.registration) << e.address;
        EXPECT_EQ(got->typeCode, e.typeCode) << e.address;
        EXPECT_EQ(got->model, e.model) << e.address;
        EXPECT_EQ(got->operatedBy, e.operatedBy) << e.address;
    }
    // Besides absent addresses this covers text that is no address at all, too short, too long or
    // not hexadecimal: it must find nothing rather than match a part.
    for (const char* a : c.notFound) EXPECT_FALSE(db->find(std::string_view(a))) << a;
}

// Addresses are looked up in the other letter case from the file in several cases, so matching
// must ignore case. In the third case five rows hold data: "not-hex", "3c64" and the empty address
// are skipped, which leaves 2 aircraft and 3 skipped. In the fourth, three rows name two
// addresses, giving 2 aircraft and none skipped. Tests are named by index because the descriptions
// contain characters that are not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(
    Files, AircraftDatabaseFiles,
    ::testing::Values(FileCase{"double quotes, commas and doubled quotes inside, columns in another order",
                               "\"model\",\"icao24\",\"registration\",\"typecode\",\"operator\"\n"
                               "\"A320-214\",\"3c6444\",\"D-AIPA\",\"A320\",\"Lufthansa, Frankfurt\"\n"
                               "\"Cessna \"\"Skyhawk\"\"\",\"4B1805\",\"HB-CQN\",\"C172\",\"\"\n",
                               2,
                               0,
                               {{"3C6444", "D-AIPA", "A320", "A320-214", "Lufthansa, Frankfurt"},
                                {"4b1805", "HB-CQN", "C172", "Cessna \"Skyhawk\"", ""}},
                               {"3C6445", "", "3C64", "3C64444", "GGGGGG"}},
                      FileCase{"single quotes, the other common form; owner when there is no operator",
                               "'icao24','registration','typecode','model','operator','owner'\n"
                               "'a1b2c3','N123AB','B738','737-800','','Example Leasing'\n"
                               "'a1b2c4','N124AB','B738','737-800','Example Air','Example Leasing'\n",
                               2,
                               0,
                               {{"A1B2C3", "N123AB", "B738", "737-800", "Example Leasing"},
                                {"A1B2C4", "N124AB", "B738", "737-800", "Example Air"}},
                               {}},
                      FileCase{
                          "rows that cannot be read are counted and skipped; blank lines and CRLF are fine",
                          "icao24,registration\r\n"
                          "3c6444,D-AIPA\r\n"
                          "\r\n"
                          "not-hex,X-XXXX\r\n"
                          "3c64,D-SHORT\r\n"
                          ",D-NONE\r\n"
                          "3C6445,D-AIPB\r\n",
                          2,
                          3,
                          {{"3C6444", "D-AIPA", "", "", ""}, {"3C6445", "D-AIPB", "", "", ""}},
                          {}},
                      FileCase{"a newline inside quotes stays in the field; a later row of an address wins",
                               "hex,reg,model\n"
                               "3c6444,D-AIPA,\"two\nlines\"\n"
                               "3c6444,D-AIPZ,later\n"
                               "3c6446,  D-AIPC  ,\n",
                               2,
                               0,
                               {{"3C6444", "D-AIPZ", "", "later", ""}, {"3C6446", "D-AIPC", "", "", ""}},
                               {}},
                      FileCase{"an unclosed quote takes no more than one unreadable row",
                               "icao24,registration\n"
                               "3c6444,D-AIPA\n"
                               "3c6445,\"" +
                                   std::string(10000, 'x'),
                               1,
                               1,
                               {{"3C6444", "D-AIPA", "", "", ""}},
                               {"3C6445"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(AircraftDatabase, ReadsAGzipFileAsThePlainOne) {
    TempDir dir;
    const std::string path = (dir / "aircraft.csv.gz").string();
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string text = "icao24,registration,typecode,model,operator\n";
    for (int i = 0; i < 5000; ++i)
        text += fmt::format("{:06x},D-{:04d},A320,A320-214,Op {}\n", 0x3c0000 + i, i, i % 7);
    // gzwrite returns the number of uncompressed bytes it took, so the result is compared with the
    // length of the text.
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // Closing writes out what is still buffered and the gzip trailer; before that the file is
    // incomplete and must not be loaded.
    gzclose(f);
    AircraftDatabase::Summary s;
    const auto db = AircraftDatabase::load(path, &s);
    EXPECT_EQ(s.aircraft, 5000u);
    EXPECT_EQ(s.skipped, 0u);
    // Looks up by number instead of text. Row 4321 carries registration D-4321, and 4321 % 7 is 2,
    // hence "Op 2" below.
    const auto got = db->find(std::uint32_t{0x3c0000 + 4321});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->registration, "D-4321");
    EXPECT_EQ(got->operatedBy, "Op 2");
    // Types, models and operators repeat over the whole fleet and are held once.
    EXPECT_LT(db->heldBytes(), 5000u * 40);
}

// Three unusable files: one that does not exist, one whose header has no address column, and one
// without even a header.
TEST(AircraftDatabase, FilesThatCannotBeUsedAreRefusedWithOneLineNamingThem) {
    TempDir dir;
    const std::string missing = (dir / "nowhere.csv").string();
    const std::string noAddress = written(dir, "people.csv", "name,age\nAda,36\n");
    const std::string empty = written(dir, "empty.csv", "");
    for (const std::string& path : {missing, noAddress, empty}) {
        // Caught by hand because EXPECT_THROW checks only the type, while here the message must
        // also contain the path and stay on one line.
        try {
            AircraftDatabase::checkReadable(path);
            ADD_FAILURE() << path << " was taken";
        } catch (const ConfigError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(path), std::string::npos) << m;
            EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        }
        // Loading must refuse the same files as the check does, with the same kind of error.
        EXPECT_THROW(AircraftDatabase::load(path), ConfigError) << path;
    }
}

TEST(AircraftDatabase, TheLoaderFindsNothingUntilLoadedAndEverythingAfter) {
    TempDir dir;
    std::string text = "icao24,registration\n";
    // Padded to six digits, since a shorter address would be skipped as unreadable.
    for (int i = 0; i < 20000; ++i) text += fmt::format("{:06x},R{}\n", i, i);
    AircraftDatabaseLoader loader(written(dir, "aircraft.csv", text));
    // Loaded already, or not at all yet: never a part of the file.
    if (const auto db = loader.database()) {
        EXPECT_EQ(db->size(), 20000u);
    }
    // Must come before the next call to database(), which may return null until loading has
    // finished.
    loader.wait();
    const auto db = loader.database();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->size(), 20000u);
    // 20000 is 4E20 in hexadecimal, the first address past the end; 4E1F is 19999, the last row
    // written.
    EXPECT_EQ(db->find(std::string_view("004E20")), std::nullopt);
    EXPECT_EQ(db->find(std::string_view("004E1F"))->registration, "R19999");
}

}  // namespace
}  // namespace tarvelo
