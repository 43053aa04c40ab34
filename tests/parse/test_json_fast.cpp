// The fast way through ADS-B envelopes must give exactly what the full decoder gives, and leave
// to it every line it is not sure of without having written anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "parse/decoders.h"
#include "parse/json_envelope.h"
#include "parse/json_fast.h"

namespace tarvelo {
namespace {

// Every decoder call gets this same instant, so a difference between two results cannot come from
// the time passed in.
constexpr std::int64_t kNow = 1'700'000'321;

// With answers, parseLineJsonFast returns a result, which may itself say that the line gives
// nothing. With defers, it returns an empty optional and the full decoder has to take the line.
enum class Fast { answers, defers };

struct FastCase {
    // Becomes part of the test's name, so it must be unique in the table and made of characters
    // GoogleTest accepts there, with no blanks.
    const char* name;
    // A std::string keeps its length, which matters for the rows holding a NUL byte: a plain C
    // string would end there.
    std::string text;
    Fast fast;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FastCase. It makes reports show the case name instead of a dump of the object's bytes.
void PrintTo(const FastCase& c, std::ostream* os) {
    *os << c.name;
}

// What one decoder call came to: its records, or the failure that abandons the line.
struct Outcome {
    // Keeps its default value when the call threw; failure tells the two situations apart.
    DecodeResult records;
    std::optional<std::string> failure;
    std::vector<std::string> messages;
};

// Runs one decoder call and turns an exception into data, so that a refused line can be compared
// between decoders just like a decoded one.
template <typename Fn>
Outcome run(Fn&& fn) {
    testing::TrafficLogCapture capture;
    Outcome o;
    try {
        o.records = fn();
    } catch (const std::exception& e) {
        o.failure = e.what();
    }
    // Read after the try block, so messages logged before a throw are kept as well.
    o.messages = capture.messages();
    return o;
}

class JsonFastTest : public ::testing::TestWithParam<FastCase> {};

// The full decoder's outcome is the yardstick: it is taken first, then the fast path is compared
// with it or must decline, and finally the dispatch is held to it for both kinds of row.
TEST_P(JsonFastTest, GivesWhatTheFullDecoderGivesOrLeavesTheLineToIt) {
    const FastCase& c = GetParam();
    const Outcome full = run([&] { return parseLineJsonFull(c.text, kNow); });

    // Two layers of optional: the outer one says whether the fast path took the line, the inner
    // DecodeResult what the line gave.
    std::optional<DecodeResult> fast;
    std::vector<std::string> fastMessages;
    {
        // The block ends this capture before the dispatch run below opens its own. The call does
        // not go through run(), so an exception from the fast path fails the test: it has to
        // decline by returning empty, not by throwing.
        testing::TrafficLogCapture capture;
        fast = parseLineJsonFast(c.text, kNow);
        fastMessages = capture.messages();
    }
    if (c.fast == Fast::answers) {
        // Has to be fatal, since the comparison below dereferences fast.
        ASSERT_TRUE(fast.has_value()) << "the fast path left a plain envelope to the full decoder";
        // A line that the full decoder refuses may not be listed as answers. The streamed text is
        // evaluated only if the assertion fails, that is, when failure holds a value.
        ASSERT_FALSE(full.failure) << *full.failure;
        EXPECT_EQ(*fast, full.records);
        EXPECT_EQ(fastMessages, full.messages);
    } else {
        EXPECT_FALSE(fast.has_value());
        // A declined line is decoded again from the start, so a message written before declining
        // could show up twice. The row with two good planes ahead of a bad address checks that
        // late discovery.
        EXPECT_TRUE(fastMessages.empty()) << "messages written for a line left to the full decoder";
    }

    // Whichever way the line takes, the dispatch's answer is the full decoder's.
    const Outcome viaDispatch = run([&] { return parseLineJson(c.text, kNow); });
    EXPECT_EQ(viaDispatch.records, full.records);
    EXPECT_EQ(viaDispatch.failure, full.failure);
    EXPECT_EQ(viaDispatch.messages, full.messages);
}

const std::string kPlane =
    R"({"icao":"4b1805","ident":"SWR12","squawk":"1000","lat":47.45,"lon":8.56,"baroAlt":36000,)"
    R"("geoAlt":36100.5,"track":270.5,"hVelo":450,"vVelo":-64,"ecat":3,"surf":false})";

// Pastes both parts in as they are, so callers supply valid JSON pieces or break them on purpose.
// An empty objects gives {"ver":1,"src":"GS7","adsb":[]}. The head must not be empty, because a
// comma always follows it.
std::string env(const std::string& objects, const std::string& head = R"("ver":1,"src":"GS7")") {
    return "{" + head + R"(,"adsb":[)" + objects + "]}";
}

// The first group must be answered, the second left to the full decoder. The limits sit close
// together: 18446744073709551615, the largest unsigned 64-bit integer, is answered, while the
// 24-digit geoAlt is deferred. A "flarm" payload next to "adsb" is no obstacle, but one without
// "adsb" defers. Unread members may hold lists or objects, whereas a list in "ident" or an object
// in "lat" defers. The NUL rows append the byte through std::string(1, '\0'), since a literal
// converted to a string would be cut at it.
INSTANTIATE_TEST_SUITE_P(
    Lines, JsonFastTest,
    ::testing::Values(
        FastCase{"OnePlane", env(kPlane), Fast::answers},
        FastCase{"PlanesInOrder",
                 env(kPlane + R"(,{"icao":"a1b2c3","call":"DLH1","lat":1,"lon":-2.5e1,"altBaro":100})"),
                 Fast::answers},
        FastCase{"VersionAsFloat", env(kPlane, R"("ver":1.0,"src":"A")"), Fast::answers},
        FastCase{"VersionTrue", env(kPlane, R"("src":"A","ver":true)"), Fast::answers},
        FastCase{"VersionTwoGivesNothing", env(kPlane, R"("ver":2,"src":"A")"), Fast::answers},
        FastCase{"VersionAsTextGivesNothing", env(kPlane, R"("ver":"1","src":"A")"), Fast::answers},
        FastCase{"NoVersionGivesNothing", env(kPlane, R"("src":"A")"), Fast::answers},
        FastCase{"NoStation", env(kPlane, R"("ver":1)"), Fast::answers},
        FastCase{"NullStation", env(kPlane, R"("ver":1,"src":null)"), Fast::answers},
        FastCase{"EmptyArray", env(""), Fast::answers},
        FastCase{"SecondNamesWhenFirstIsFalse",
                 env(R"({"icao":"abc","ident":"","call":"SWR12","lat":1.5,"lon":2.5,"baroAlt":0,)"
                     R"("altBaro":120,"hVelo":null,"velH":3,"vVelo":0.0,"velV":-1})"),
                 Fast::answers},
        FastCase{"ZeroBaroAltitudeAloneIsNull",
                 env(R"({"icao":"abc","lat":1.5,"lon":2.5,"baroAlt":0,"hVelo":false})"), Fast::answers},
        FastCase{"ObjectsWithoutAddressOrPosition",
                 env(R"({"lat":1,"lon":2},{"icao":null,"lat":1,"lon":2},{"icao":"","lat":1,"lon":2},)"
                     R"({"icao":"abc","lat":null,"lon":2},{"icao":"abc","lon":2},)" +
                     kPlane),
                 Fast::answers},
        FastCase{"NumberKinds",
                 env(R"({"icao":"abc","lat":-0,"lon":-0.0,"baroAlt":1E2,"geoAlt":18446744073709551615,)"
                     R"("track":9223372036854775807,"hVelo":1.5e-7,"vVelo":-9223372036854775808,)"
                     R"("squawk":7000,"surf":0})"),
                 Fast::answers},
        FastCase{"CategoryForms",
                 env(R"({"icao":"a","lat":1,"lon":2,"ecat":2.5},{"icao":"b","lat":1,"lon":2,"ecat":"3"},)"
                     R"({"icao":"c","lat":1,"lon":2,"ecat":-1},{"icao":"d","lat":1,"lon":2,"ecat":25},)"
                     R"({"icao":"e","lat":1,"lon":2,"ecat":"x"},{"icao":"f","lat":1,"lon":2,"ecat":null},)"
                     R"({"icao":"g","lat":1,"lon":2,"ecat":true},{"icao":"h","lat":1,"lon":2,"surf":"yes"})"),
                 Fast::answers},
        FastCase{
            "EscapedAndWideText",
            env(R"({"icao":"\u00e9b\"c","ident":"A\\B\n\u0000","squawk":"\ud83d\ude00","lat":1,"lon":2})"),
            Fast::answers},
        FastCase{"UnreadMembersOfAnyKind",
                 R"({"extra":[1,{"a":[]}],"ver":1,"src":"S","adsb":[{"icao":"abc","lat":1,"lon":2,)"
                 R"("rssi":[-5],"more":{"x":1}}],"flarm":{"not":"read"}})",
                 Fast::answers},
        FastCase{"NamesThatOnlyLookLikeTheReadOnes",
                 env(R"({"icao":"abc","lat":1,"lon":2,"lat\u0000":5,"Lat":3,"icaoX":"q","baroAlt ":1,)"
                     R"("ca":"x","":7,"squawk1":"1","geoAltitude":4})"),
                 Fast::answers},
        FastCase{"AdsbWinsOverLaterPayloadsWhereverWritten",
                 R"({"flarm":[{"id":"A","lat":1,"lon":2}],"ver":1,"adsb":[)" + kPlane + "]}", Fast::answers},
        FastCase{"BlanksAround", " \t" + env(kPlane) + "\r\n ", Fast::answers},

        FastCase{"OtherPayload", R"({"ver":1,"src":"S","flarm":[{"id":"A","type":1,"lat":1.5,"lon":2.5}]})",
                 Fast::defers},
        FastCase{"RemoteIdBeforeAdsbInOrder", R"({"ver":1,"remoteid":{"mac":"x"},"gnss":{}})", Fast::defers},
        FastCase{"RepeatedMemberOfAnObject", env(R"({"icao":"abc","lat":1,"lon":2,"icao":"def"})"),
                 Fast::defers},
        FastCase{"RepeatedMemberOfTheEnvelope", R"({"ver":1,"src":"A","src":"B","adsb":[)" + kPlane + "]}",
                 Fast::defers},
        FastCase{"RepeatedPayload", R"({"ver":1,"adsb":[],"adsb":[)" + kPlane + "]}", Fast::defers},
        FastCase{"ByteOrderMark", "\xEF\xBB\xBF" + env(kPlane), Fast::defers},
        FastCase{"IntegerBeyond64Bits",
                 env(R"({"icao":"abc","lat":1,"lon":2,"geoAlt":123456789012345678901234})"), Fast::defers},
        FastCase{"AddressNotTextAfterGoodObjects",
                 env(kPlane + "," + kPlane + R"(,{"icao":5,"lat":1,"lon":2})"), Fast::defers},
        FastCase{"ElementNotAnObject", env(kPlane + ",[1]"), Fast::defers},
        FastCase{"PayloadNotAnArray", R"({"ver":1,"adsb":{"icao":"abc","lat":1,"lon":2}})", Fast::defers},
        FastCase{"ListValue", env(R"({"icao":"abc","ident":["A","B"],"lat":1,"lon":2})"), Fast::defers},
        FastCase{"ObjectValue", env(R"({"icao":"abc","lat":{"v":1},"lon":2})"), Fast::defers},
        FastCase{"StationNotText", env(kPlane, R"("ver":1,"src":7)"), Fast::defers},
        FastCase{"NotJson", "{\"ver\":1,\"adsb\":[" + kPlane, Fast::defers},
        FastCase{"NaNLiteral", env(R"({"icao":"abc","lat":NaN,"lon":2})"), Fast::defers},
        FastCase{"NotAnObject", "[1,2]", Fast::defers},
        FastCase{"LoneSurrogate", env(R"({"icao":"\ud800","lat":1,"lon":2})"), Fast::defers},
        FastCase{"TrailingText", env(kPlane) + " x", Fast::defers},
        // The full decoder refuses these; the fast path must not answer them.
        FastCase{"NulAfterTheEnvelope", env(kPlane) + std::string(1, '\0') + "[[", Fast::defers},
        FastCase{"NulInsideText",
                 env(R"({"icao":"abc","ident":"A)" + std::string(1, '\0') + R"(B","lat":1,"lon":2})"),
                 Fast::defers}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelo
