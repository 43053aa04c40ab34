/*
 * Assembles the map page's HTML and the JSON values embedded in it, and supplies two start-up
 * helpers: one reads the version text, the other checks that the entry module is there.
 * User-supplied text enters the page by two routes, each with its own escaping: HTML escaping for
 * the icon's attribute, and JSON escaping plus a replacement of '<' for the config block.
 * Rendering touches no files; all it needs comes in through the inputs.
 */
#include "web/page_assembly.h"

#include "parse/popup_builder.h"  // htmlEscape

#include <fstream>
#include <optional>
#include <sstream>

#include "support/log.h"
#include "web/http_util.h"
#include "web/json_out.h"
#include "web/log_reader.h"

namespace tarvelo {
namespace fs = std::filesystem;

std::string readAppVersion(const fs::path& versionFile) {
    auto text = readWholeFile(versionFile);
    if (!text) return "unknown";
    // Invalid bytes are replaced first because the version later goes into both HTML and JSON.
    std::string v = decodeUtf8Replacing(*text);
    const char* ws = " \t\r\n\f\v";
    auto b = v.find_first_not_of(ws);
    // A file with only whitespace gives an empty version, unlike a missing one, which gives
    // "unknown".
    if (b == std::string::npos) return "";
    auto e = v.find_last_not_of(ws);
    // For " 1.4\n" b is 1 and e is 3, so three characters are kept.
    return v.substr(b, e - b + 1);
}

std::string pageConfigJson(bool local, const PageInputs& in) {
    std::string json = "{\"pollInterval\":" + std::to_string(in.pollIntervalMs) + ",\"appVersion\":";
    appendJsonString(json, in.appVersion);
    json += ",\"contributors\":";
    appendJsonString(json, in.contributors);
    json += local ? ",\"local\":true" : ",\"local\":false";
    // Attribution and zoom limit depend on the URL: without one neither is sent, and a limit of 0
    // or less is left out.
    if (!in.tileUrl.empty()) {
        json += ",\"tileUrl\":";
        appendJsonString(json, in.tileUrl);
        json += ",\"tileAttribution\":";
        appendJsonString(json, in.tileAttribution);
        if (in.tileMaxZoom > 0) json += ",\"tileMaxZoom\":" + std::to_string(in.tileMaxZoom);
    }
    json += "}";
    // '<' stands only inside the strings, where \u003c means the same to the JSON parser and no
    // "</script" or "<!--" can end or confuse the element.
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<')
            out += "\\u003c";
        else
            out.push_back(c);
    }
    return out;
}

bool reportMissingEntry(const fs::path& pageDir) {
    const fs::path entry = pageDir / "main.js";
    std::error_code ec;
    // The error_code overload does not throw; a failed check counts as missing.
    if (fs::is_regular_file(entry, ec)) return false;
    eventLog().warning("Map page entry module missing, the page has no scripts of its own: %s",
                       entry.string());
    return true;
}

std::string renderIndex(bool local, const PageInputs& in) {
    std::string page;
    page.reserve(2048);
    page +=
        "<!DOCTYPE html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
        "<title>TARVELO_V2</title>\n"
        "<link rel=\"stylesheet\" href=\"/static/vendor/leaflet/leaflet.css\">\n"
        "<script src=\"/static/vendor/leaflet/leaflet.js\"></script>\n"
        "<style>\n"
        "html, body { width: 100%; height: 100%; margin: 0; padding: 0; overflow: hidden; }\n"
        "#map { position: absolute; top: 0; bottom: 0; left: 0; right: 0; }\n"
        "</style>\n"
        "</head>\n<body>\n";
    page += "<link rel=\"icon\" href=\"/static/icon1.ico?v=" + htmlEscape(in.appVersion) + "\">\n";
    // The plug-in extends Leaflet's marker, so it must load after leaflet.js in the head.
    page += "<script src=\"/static/vendor/leaflet-rotatedmarker/leaflet.rotatedMarker.js\"></script>\n";
    // The JSON goes in without HTML escaping: browsers don't decode entities inside a script
    // element, so &quot; would reach the parser as is.
    page +=
        "<script type=\"application/json\" id=\"page-config\">" + pageConfigJson(local, in) + "</script>\n";
    // A module runs once the document is parsed, so the map container below exists by then.
    page += "<script type=\"module\" src=\"/page/main.js\"></script>\n";
    page += "<div id=\"map\"></div>\n</body>\n</html>\n";
    return page;
}

}  // namespace tarvelo
