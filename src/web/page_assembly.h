#pragma once
// The map page at "/": one HTML document that loads Leaflet and the rotated-marker plug-in from
// /static/vendor, inlines the page's own styles and scripts from the application's page/ directory
// and mounts the menu controls in their fixed order.
//
// What the page's files can rely on:
// - page/MarkerLayout.js, page/MarkerPainters.js and page/CanvasMarkerLayer.js (the layer that
//   paints the object markers),
//   the shared pieces (page state, element and dialog helpers), the trace and then page/main.js run
//   first, before the map exists; page/<Control>.js runs after the map and both base layers exist,
//   one script element per control, in the order of pageControls().
// - page/main.css and page/<Control>.css, where they exist, are inlined in the head in the same order.
// - The page-level variables `map`, `grayLayer` and `osmLayer` hold the map and the two layers.
// - Tokens replaced in every inlined script: {{POLL_INTERVAL}} (a number, 500), {{MAP}},
//   {{GRAY_LAYER}}, {{OSM_LAYER}} (the variable names above), {{APP_VERSION}} and {{CONTRIBUTORS}}
//   (JavaScript string literals, quotes included, safe inside a script element).
// A missing script leaves that part out; it is logged once.

#include <filesystem>
#include <string>
#include <vector>

namespace tarvelo {

struct PageControl {
    std::string name;  // file stem under page/
    bool localOnly;
};

// The controls in the order in which they are mounted.
const std::vector<PageControl>& pageControls();

struct PageInputs {
    std::filesystem::path pageDir;
    std::string appVersion;
    std::string contributors;
    int pollIntervalMs = 500;
};

// The version text of version.txt, trimmed; "unknown" when the file does not exist or cannot be read.
std::string readAppVersion(const std::filesystem::path& versionFile);

// The whole page for a local or a remote browser.
std::string renderIndex(bool local, const PageInputs& in);

// A JavaScript string literal (double quotes) that cannot end the script element it stands in.
std::string jsStringLiteral(std::string_view text);

}  // namespace tarvelo
