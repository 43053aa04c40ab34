// The socket-free pieces: JSON text of the answers, query strings, content negotiation, host checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "web/http_util.h"
#include "web/json_out.h"
#include "web/log_reader.h"

namespace tarvelo {
namespace {

using nlohmann::json;

// appendJsonValue adds to the string it is given, so each value starts from an empty one.
std::string valueText(const Value& v) {
    std::string out;
    appendJsonValue(out, v);
    return out;
}

TEST(JsonOut, ValuesKeepTheirKind) {
    // A double keeps a mark of its kind in the text: 52.0 is written "52.0", not "52", which would
    // read back as an integer. The exponent has at least two digits, and zero keeps its sign.
    struct Case {
        Value v;
        const char* text;
    } cases[] = {{Value{}, "null"},
                 {Value{true}, "true"},
                 {Value{std::int64_t{-7}}, "-7"},
                 {Value{52.0}, "52.0"},
                 {Value{0.1}, "0.1"},
                 {Value{1e-5}, "1e-05"},
                 {Value{1e16}, "1e+16"},
                 {Value{-0.0}, "-0.0"},
                 {Value{std::string("a\"b\\c\n\x01")}, R"("a\"b\\c\n\u0001")"},
                 {Value{TextList{"x", "y"}}, R"(["x","y"])"}};
    for (const auto& c : cases) {
        EXPECT_EQ(valueText(c.v), c.text);
        auto parsed = json::parse(valueText(c.v));
        // Asks a separate parser for the kind, so the rule holds for a reader of the text and not
        // just for its spelling.
        if (std::holds_alternative<double>(c.v)) {
            EXPECT_TRUE(parsed.is_number_float()) << c.text;
        }
        if (std::holds_alternative<std::int64_t>(c.v)) {
            EXPECT_TRUE(parsed.is_number_integer()) << c.text;
        }
    }
}

TEST(JsonOut, NonFiniteNumbersAreRefused) {
    for (double d :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // JSON has no text for NaN or infinity. Only the latitude is bad here, and that alone
        // makes the whole answer throw.
        std::vector<AircraftEntry> list{
            {"x", Value{d}, Value{1.0}, Value{}, "plane", std::nullopt, std::nullopt}};
        EXPECT_THROW(aircraftJson(list), EncodeError);
    }
}

TEST(JsonOut, TextIsValidUtf8Json) {
    std::string out;
    // Bytes that can't start a character (\xff, \xfe) become one U+FFFD each, while the cut-off
    // pair \xe2\x82 becomes one in all. The complete four-byte character passes through unchanged.
    appendJsonString(out, "Zürich \xff\xfe ok \xe2\x82 \xf0\x9f\x9b\xa9 </script>");
    auto back = json::parse(out).get<std::string>();
    EXPECT_EQ(back, "Zürich \xEF\xBF\xBD\xEF\xBF\xBD ok \xEF\xBF\xBD \xf0\x9f\x9b\xa9 </script>");
}

TEST(JsonOut, AircraftEntriesRoundTrip) {
    std::vector<AircraftEntry> list{
        {"abc", Value{std::int64_t{52}}, Value{13.5}, Value{}, "plane", std::string("gs1"),
         std::string("<b>x</b>")},
        {"d\"ef", Value{1.0}, Value{2.0}, Value{359.9}, "drone", std::nullopt, std::nullopt}};
    // Comparing parsed values ignores spacing and key order, and 52 would equal 52.0, so number
    // kinds are left to ValuesKeepTheirKind. A missing source is written as null, but a missing
    // popup leaves its key out.
    auto j = json::parse(aircraftJson(list));
    EXPECT_EQ(j, json::parse(R"({"aircraft":[
        {"unique_id":"abc","lat":52,"lon":13.5,"track":null,"icon":"plane","source":"gs1","popup":"<b>x</b>"},
        {"unique_id":"d\"ef","lat":1.0,"lon":2.0,"track":359.9,"icon":"drone","source":null}]})"));
}

// The table's figures are sent to a fixed step (centimetres, millimetres per second, tenths):
// the text must be that number exactly, whatever the sign, size or digits left after rounding.
TEST(JsonOut, TableFiguresAreTheRoundedNumber) {
    // One value can round differently per field: -0.0504 gives -0.05 as altitude and vertical rate
    // but -0.1 as track. 359.96 becomes a track of 360.0 and is not wrapped to 0. 1e300 is far
    // beyond any 64-bit integer, so scaling through one would fail here.
    const double cases[] = {0.0,     -0.0,  0.004,   -0.004, 0.05,     -0.05,       -0.0504,
                            10972.8, 231.5, -3.2512, 359.96, 0.9999,   1234567.891, -98.7654,
                            7.0,     1e14,  -2.5e16, 1e300,  0.1 + 0.2};
    for (double v : cases) {
        ObjectRow row;
        row.uniqueId = "X";
        row.altitude = v;      // to the centimetre
        row.verticalRate = v;  // to the millimetre per second
        row.track = v;         // to the tenth
        row.seen = std::abs(v);
        const json j = json::parse(objectsJson({row}))["objects"][0];
        EXPECT_EQ(j["altitude"].get<double>(), std::round(v * 100) / 100) << v;
        EXPECT_EQ(j["vertical_rate"].get<double>(), std::round(v * 1000) / 1000) << v;
        EXPECT_EQ(j["track"].get<double>(), std::round(v * 10) / 10) << v;
        EXPECT_EQ(j["seen"].get<double>(), std::round(std::abs(v) * 10) / 10) << v;
    }
}

TEST(HttpUtil, QueryStrings) {
    // Six pairs: a, popups twice, empty, flag and the encoded name. The doubled && adds none, a
    // name without = has an empty value, and the malformed %zz stays as it is.
    auto q = parseQuery("a=1&popups=x%20y&popups=z+w&&empty=&flag&%E2%9C%93=%zz");
    ASSERT_EQ(q.size(), 6u);
    EXPECT_EQ(firstParam(q, "a"), "1");
    EXPECT_EQ(allParams(q, "popups"), (std::vector<std::string>{"x y", "z w"}));
    EXPECT_EQ(firstParam(q, "empty"), "");
    EXPECT_EQ(firstParam(q, "flag"), "");
    EXPECT_EQ(firstParam(q, "\xE2\x9C\x93"), "%zz");
    EXPECT_EQ(firstParam(q, "missing"), std::nullopt);
    // With false a plus sign stays a plus, as in a path; only the percent code is decoded.
    EXPECT_EQ(urlDecode("/static/a+b%2e", false), "/static/a+b.");
}

TEST(HttpUtil, AcceptEncoding) {
    // Names match whole and in any case, so "gzipx" is no match. A q of zero refuses, and gzip's
    // own zero outweighs a * beside it.
    struct Case {
        const char* header;
        bool gzip;
    } cases[] = {{"gzip", true},
                 {"gzip, deflate, br", true},
                 {"deflate, GZIP;q=0.5", true},
                 {"gzip;q=0", false},
                 {"gzip; q=0.0, *", false},
                 {"br", false},
                 {"", false},
                 {"*", true},
                 {"*;q=0", false},
                 {"x-gzip", true},
                 {"identity", false},
                 {"gzipx", false}};
    for (const auto& c : cases) EXPECT_EQ(acceptsGzip(c.header), c.gzip) << c.header;
}

TEST(HttpUtil, GzipRoundTrip) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "{\"unique_id\":\"" + std::to_string(i) + "\"},";
    for (int level : {1, 6, 9}) {
        auto z = gzipCompress(text, level);
        // The text repeats itself heavily, so even level 1 has to bring it below a third.
        EXPECT_LT(z.size(), text.size() / 3);
        EXPECT_EQ(gunzip(z), text);
    }
    EXPECT_THROW(gunzip("not gzip at all"), std::runtime_error);
}

TEST(HttpUtil, LocalPeerIsExact) {
    EXPECT_TRUE(isLocalPeer("127.0.0.1"));
    EXPECT_TRUE(isLocalPeer("::1"));
    for (const char* p : {"127.0.0.2", "::ffff:127.0.0.1", "192.168.1.10", "0.0.0.0", ""})
        EXPECT_FALSE(isLocalPeer(p)) << p;
}

TEST(HttpUtil, TruthRule) {
    // Zero and empty values are false whatever their kind. Text is judged by length alone, so
    // "false" and "0" are true, as is a list holding only a zero.
    for (const char* falsy : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"})
        EXPECT_FALSE(truthy(json::parse(falsy))) << falsy;
    for (const char* truthyText : {"true", "1", "-1", "0.5", "\"false\"", "\"0\"", "[0]", "{\"a\":0}"})
        EXPECT_TRUE(truthy(json::parse(truthyText))) << truthyText;
}

TEST(HttpUtil, ContentTypes) {
    // The extension is matched regardless of case, and a name without one falls back to plain
    // bytes.
    EXPECT_EQ(contentTypeFor("a/b.PNG"), "image/png");
    EXPECT_EQ(contentTypeFor("icon1.ico"), "image/x-icon");
    EXPECT_EQ(contentTypeFor("leaflet.css"), "text/css; charset=utf-8");
    EXPECT_EQ(contentTypeFor("noext"), "application/octet-stream");
}

TEST(LogReader, DecodesWithReplacement) {
    // A lead byte with nothing after it gives a single replacement. In the surrogate case \xa0 may
    // not follow \xed, so no prefix is valid and all three bytes are replaced one by one.
    EXPECT_EQ(decodeUtf8Replacing("ok \xc3\xa9 \xc3"), "ok \xc3\xa9 \xEF\xBF\xBD");
    EXPECT_EQ(decodeUtf8Replacing("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(decodeUtf8Replacing("\xe2\x82x\xf0\x9f\x9b"), "\xEF\xBF\xBDx\xEF\xBF\xBD");    // truncated
    EXPECT_EQ(decodeUtf8Replacing("\xc0\xaf\xf5"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // never valid
}

}  // namespace
}  // namespace tarvelo
