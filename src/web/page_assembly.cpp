/*
 * Assembles the map page as one HTML string, with the styles and scripts from the page directory
 * inlined. renderIndex sets the order: styles, then the scripts that need no map, then the map
 * element and its variables, then the control scripts that use them. pageScript and pageStyle read
 * a file and guard it against closing its own element early, and pageScript also fills in the
 * placeholders. A file that cannot be read leaves a gap instead of failing the page; for scripts
 * the gap is logged once.
 */
#include "web/page_assembly.h"

#include "parse/popup_builder.h"  // htmlEscape

#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "support/log.h"
#include "web/json_out.h"
#include "web/log_reader.h"

namespace tarvelo {
namespace fs = std::filesystem;

namespace {

// These JavaScript variable names are declared by renderIndex and substituted into the scripts by
// pageScript; sharing the constants keeps the two in step.
constexpr const char* kMapVar = "map";
constexpr const char* kGrayVar = "grayLayer";
constexpr const char* kOsmVar = "osmLayer";

// The scripts that run before the map exists, in this order: the marker layer, what the page's
// parts share, and the live traffic with its trace, which main starts.
constexpr const char* kScriptsBeforeMap[] = {
    "MarkerLayout", "MarkerPainters", "CanvasMarkerLayer", "PageState",    "PageElements",
    "ModalLayer",   "TraceLayer",     "TraceDisplay",      "StreamWorker", "main",
};

// Missing page files are reported once per process, not on every page build; a missing page
// directory is one report, not one per file.
void reportMissing(const fs::path& file) {
    // The set is shared by all threads that build pages, hence the mutex.
    static std::mutex m;
    static std::set<std::string> reported;
    std::error_code ec;
    // The overload with an error code does not throw; a directory that cannot be examined counts
    // as missing.
    const bool dirMissing = !fs::is_directory(file.parent_path(), ec);
    std::lock_guard lk(m);
    if (dirMissing) {
        // insert().second is true only the first time a path goes in, which limits the log to one
        // report for it.
        if (reported.insert(file.parent_path().string()).second)
            eventLog().warning("Map page directory missing, the page has no scripts of its own: %s",
                               file.parent_path().string());
        return;
    }
    if (reported.insert(file.string()).second)
        eventLog().warning("Map page file missing, left out of the page: %s", file.string());
}

std::optional<std::string> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // An empty file sets the fail bit on ss only, so it yields an empty string and not nullopt.
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains the placeholder
    // cannot loop forever. `from` must not be empty.
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

// Inline text must not close its element early: "</script" becomes "<\/script", which means the
// same inside a string, a regular expression or a comment, the only places it can stand in code.
std::string guardClosingTag(std::string text, std::string_view tag) {
    // The tag must be given in lower case, because only the text's side of the comparison is
    // lowered.
    std::string needle = "</" + std::string(tag);
    for (std::size_t pos = 0; pos + needle.size() <= text.size();) {
        bool match = true;
        for (std::size_t k = 0; k < needle.size() && match; ++k)
            match = std::tolower(static_cast<unsigned char>(text[pos + k])) == needle[k];
        if (match) {
            // The backslash goes between "<" and "/". The 8 characters of "</script" become 9, and
            // pos moves past all of them.
            text.insert(pos + 1, "\\");
            pos += needle.size() + 1;
        } else {
            ++pos;
        }
    }
    return text;
}

std::string pageScript(const fs::path& file, const PageInputs& in) {
    auto text = readFile(file);
    if (!text) {
        reportMissing(file);
        return {};
    }
    std::string s = std::move(*text);
    // Placeholders are filled before guardClosingTag runs, so the inserted values are guarded as
    // well.
    replaceAll(s, "{{POLL_INTERVAL}}", std::to_string(in.pollIntervalMs));
    replaceAll(s, "{{MAP}}", kMapVar);
    replaceAll(s, "{{GRAY_LAYER}}", kGrayVar);
    replaceAll(s, "{{OSM_LAYER}}", kOsmVar);
    // The version and the contributors arrive as complete literals with their quotes, so a script
    // must write these placeholders without quotes of its own.
    replaceAll(s, "{{APP_VERSION}}", jsStringLiteral(in.appVersion));
    replaceAll(s, "{{CONTRIBUTORS}}", jsStringLiteral(in.contributors));
    return "<script>\n" + guardClosingTag(std::move(s), "script") + "\n</script>\n";
}

// Style sheets are optional: a control may style itself from its script.
std::string pageStyle(const fs::path& file) {
    auto text = readFile(file);
    // Unlike a missing script, a missing style sheet is not reported.
    if (!text) return {};
    return "<style>\n" + guardClosingTag(std::move(*text), "style") + "\n</style>\n";
}

}  // namespace

const std::vector<PageControl>& pageControls() {
    // Each name is the base name of a .css and a .js file in the page directory, and the list
    // order is the order in which the scripts run. Entries marked true are put only into a page
    // rendered with `local` set.
    static const std::vector<PageControl> controls = {
        {"HamburgerMenuShell", false},
        {"MapStyleSwitch", false},
        {"TrafficTypeFilters", false},
        {"SourceFilterControl", false},
        {"ShowTracesCheckbox", false},
        {"SaveLogCheckbox", true},
        {"LogViewerButtons", true},
        {"MeasureDistanceButton", false},
        {"MeasureModeToggle", false},
        {"ClosePopupsButton", false},
        {"ConnectionSection", true},
        {"AppInfoControl", false},
        {"QuitAppButton", false},
        {"SearchPopupControl", false},
        {"UnitsChoice", false},
        {"TrafficTable", false},
        {"RememberedView", false},
        // The alert controls: banner first, since it feeds the panel.
        {"AlertBanner", false},
        {"AlertsPanel", false},
        {"AlertSoundSwitch", false},
        {"AlertRuleEditor", true},
    };
    return controls;
}

std::string readAppVersion(const fs::path& versionFile) {
    auto text = readFile(versionFile);
    // An unreadable file gives "unknown", while a file of nothing but white space gives an empty
    // string.
    if (!text) return "unknown";
    std::string v = decodeUtf8Replacing(*text);
    const char* ws = " \t\r\n\f\v";
    auto b = v.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    auto e = v.find_last_not_of(ws);
    // Both positions are inclusive: for " 1.2" with a line feed behind it, b is 1 and e is 3, so 3
    // characters are kept.
    return v.substr(b, e - b + 1);
}

std::string jsStringLiteral(std::string_view text) {
    std::string json;
    appendJsonString(json, text);
    // JSON is a JavaScript literal except for U+2028/U+2029 in old engines; '<' is escaped so that
    // no "</script>" or "<!--" can appear.
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '<') {
            out += "\\u003c";
        } else if (json.compare(i, 3, "\xE2\x80\xA8") == 0) {
            out += "\\u2028";
            // The separator takes three bytes: two are skipped here and the third by the loop's
            // own increment.
            i += 2;
        } else if (json.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\\u2029";
            i += 2;
        } else {
            out.push_back(json[i]);
        }
    }
    return out;
}

// The order of the parts matters, because the browser runs inline scripts as it meets them.
// Leaflet comes first, then its marker plugin, and the control scripts come last, when the map and
// both layers exist.
std::string renderIndex(bool local, const PageInputs& in) {
    std::string page;
    // Only spares reallocations; a longer page still grows as needed.
    page.reserve(256 * 1024);
    page +=
        "<!DOCTYPE html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, "
        "user-scalable=no\">\n"
        "<title>TARVELO_V2</title>\n"
        "<link rel=\"stylesheet\" href=\"/static/vendor/leaflet/leaflet.css\">\n"
        "<script src=\"/static/vendor/leaflet/leaflet.js\"></script>\n"
        "<style>\n"
        "html, body { width: 100%; height: 100%; margin: 0; padding: 0; overflow: hidden; }\n"
        "#map { position: absolute; top: 0; bottom: 0; left: 0; right: 0; }\n"
        "</style>\n";
    page += pageStyle(in.pageDir / "main.css");
    // The same condition guards the scripts further down, so a control left out of the page loses
    // both its style and its script.
    for (const auto& c : pageControls())
        if (local || !c.localOnly) page += pageStyle(in.pageDir / (c.name + ".css"));
    page += "</head>\n<body>\n";
    // The version in the query changes the icon's address with each version, so a browser does not
    // keep showing a cached older icon. It is escaped because it stands inside an attribute.
    page += "<link rel=\"icon\" href=\"/static/icon1.ico?v=" + htmlEscape(in.appVersion) + "\">\n";
    page += "<script src=\"/static/vendor/leaflet-rotatedmarker/leaflet.rotatedMarker.js\"></script>\n";
    for (const char* name : kScriptsBeforeMap)
        page += pageScript(in.pageDir / (std::string(name) + ".js"), in);
    // The element must precede the next script, since L.map looks it up by its id at once.
    page += "<div id=\"map\"></div>\n</body>\n";
    page += "<script>\n";
    page += std::string("var ") + kMapVar +
            " = L.map(\"map\", {center: [20, 0], zoom: 2, minZoom: 3, zoomControl: true, "
            "attributionControl: true});\n";
    // This layer is added to the map straight away and is the one first shown.
    page += std::string("var ") + kGrayVar +
            " = L.tileLayer(\"https://server.arcgisonline.com/ArcGIS/rest/services/Canvas/"
            "World_Light_Gray_Base/MapServer/tile/{z}/{y}/{x}\", {attribution: \"Tiles &copy; Esri "
            "&mdash; Esri, DeLorme, NAVTEQ\", maxZoom: 16}).addTo(" +
            kMapVar + ");\n";
    // Created but not added to the map, so it stays hidden until a script adds it.
    page += std::string("var ") + kOsmVar +
            " = L.tileLayer(\"https://tile.openstreetmap.org/{z}/{x}/{y}.png\", {attribution: \"&copy; "
            "<a href=\\\"https://www.openstreetmap.org/copyright\\\">OpenStreetMap</a> contributors\", "
            "maxZoom: 19});\n";
    page += "</script>\n";
    // Runs after the map script, so the variable names filled in by pageScript already refer to
    // live objects.
    for (const auto& c : pageControls())
        if (local || !c.localOnly) page += pageScript(in.pageDir / (c.name + ".js"), in);
    page += "</html>\n";
    return page;
}

}  // namespace tarvelo
