// The page around the modules of page/, as the program's server writes it (used by the benchmarks
// and by the stand-in server): Leaflet and the rotated-marker plug-in as classic scripts, the
// server's values as one JSON block, and the entry module /page/main.js, which imports the rest.
// The modules are served from page/ as they are (pageFile).
'use strict';
const fs = require('fs');
const path = require('path');

const PAGE_DIR = path.join(__dirname, '..', '..', 'page');

function htmlAttr(text) {
  return String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

// The JSON block's text; '<' only as \u003c, so that nothing in it can end the element.
function pageConfig(local, version, contributors, pollInterval) {
  const config = { pollInterval, appVersion: String(version), contributors: String(contributors || ''), local };
  return JSON.stringify(config).replace(/</g, '\\u003c');
}

function renderIndex(local, version, contributors, pollInterval = 500) {
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0"><title>TARVELO_V2</title>
<link rel="stylesheet" href="/static/vendor/leaflet/leaflet.css">
<script src="/static/vendor/leaflet/leaflet.js"></script>
<style>html, body { width: 100%; height: 100%; margin: 0; padding: 0; overflow: hidden; }
#map { position: absolute; top: 0; left: 0; right: 0; bottom: 0; }</style>
</head><body>
<link rel="icon" href="/static/icon1.ico?v=${htmlAttr(version)}">
<script src="/static/vendor/leaflet-rotatedmarker/leaflet.rotatedMarker.js"></script>
<script type="application/json" id="page-config">${pageConfig(local, version, contributors, pollInterval)}</script>
<script type="module" src="/page/main.js"></script>
<div id="map"></div>
</body>
</html>
`;
}

// The file of page/ that /page/<rel> names: a script inside the directory, or null.
function pageFile(urlPath) {
  if (!urlPath.startsWith('/page/')) return null;
  const rel = decodeURIComponent(urlPath.slice(6));
  const file = path.resolve(PAGE_DIR, rel);
  if (!file.startsWith(PAGE_DIR + path.sep) || path.extname(file) !== '.js' || !fs.existsSync(file)) return null;
  return file;
}

// Where /static/vendor/... lies in the npm packages.
function vendorFile(root, rel) {
  if (rel.startsWith('leaflet/')) return path.join(root, 'node_modules/leaflet/dist', rel.slice(8));
  if (rel.startsWith('leaflet-rotatedmarker/')) return path.join(root, 'node_modules/leaflet-rotatedmarker', rel.slice(22));
  return null;
}

module.exports = { renderIndex, pageFile, vendorFile, PAGE_DIR };
