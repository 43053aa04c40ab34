#pragma once
// The map page at "/": one HTML document that loads Leaflet and the rotated-marker plug-in from
// /static/vendor as classic scripts, hands the page its values as one JSON block and starts the
// page's entry module, /page/main.js, which imports the rest of page/ (see page/README.md).
//
// The JSON block, <script type="application/json" id="page-config">, holds pollInterval (ms),
// appVersion and contributors (text, shown as text) and local (whether the page is for a browser
// on this machine, which alone gets the local controls), and the user's own tiles when there are
// any: tileUrl (a URL template), tileAttribution (text) and tileMaxZoom. No value is written into
// code.

#include <filesystem>
#include <string>

namespace tarvelo {

struct PageInputs {
    std::filesystem::path pageDir;
    std::string appVersion;
    std::string contributors;
    int pollIntervalMs = 500;
    std::string tileUrl;  // empty: no tiles of the user's own
    std::string tileAttribution;
    int tileMaxZoom = 0;  // 0: the page's own limit
};

// The version text of version.txt, trimmed; "unknown" when the file does not exist or cannot be read.
std::string readAppVersion(const std::filesystem::path& versionFile);

// Logs a page directory without its entry module (main.js), whose page shows an empty map; says
// whether it did.
bool reportMissingEntry(const std::filesystem::path& pageDir);

// The whole page for a local or a remote browser; answered all the same without main.js.
std::string renderIndex(bool local, const PageInputs& in);

// The JSON text of the page's values, safe inside a script element: no "</script>" or "<!--" can
// appear in it.
std::string pageConfigJson(bool local, const PageInputs& in);

}  // namespace tarvelo
