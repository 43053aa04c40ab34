// The page around the scripts of page/, assembled the way the program's server does it (and used
// by the benchmark and by the stand-in server): the marker layer, the shared pieces, the trace and
// main.js in the body before the map, then the map and the two base layers, then one script
// element per control in the fixed order, with the server's tokens written in.
'use strict';
const fs = require('fs');
const path = require('path');

const PAGE_DIR = path.join(__dirname, '..', '..', 'page');

// Run before the map exists, in this order.
const SCRIPTS_BEFORE_MAP = [
  'MarkerLayout', 'MarkerPainters', 'CanvasMarkerLayer', 'PageState', 'PageElements', 'ModalLayer', 'TraceLayer', 'TraceDisplay', 'StreamWorker', 'main',
];

// [control, local page only]
const CONTROLS = [
  ['HamburgerMenuShell', false],
  ['MapStyleSwitch', false],
  ['TrafficTypeFilters', false],
  ['SourceFilterControl', false],
  ['ShowTracesCheckbox', false],
  ['SaveLogCheckbox', true],
  ['LogViewerButtons', true],
  ['MeasureDistanceButton', false],
  ['MeasureModeToggle', false],
  ['ClosePopupsButton', false],
  ['ConnectionSection', true],
  ['AppInfoControl', false],
  ['QuitAppButton', false],
  ['SearchPopupControl', false],
  ['UnitsChoice', false],
  ['TrafficTable', false],
  ['RememberedView', false],
  ['AlertBanner', false],
  ['AlertsPanel', false],
  ['AlertSoundSwitch', false],
  ['AlertRuleEditor', true],
];

function jsString(text) {
  return JSON.stringify(String(text)).replace(/</g, '\\u003c');
}

function htmlAttr(text) {
  return String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

// A missing file is left out of the page, as the program leaves it out (the older page files a
// benchmark runs on may lack a newer one).
function script(name, tokens) {
  const file = path.join(PAGE_DIR, name);
  if (!fs.existsSync(file)) return '';
  let text = fs.readFileSync(file, 'utf8');
  for (const [token, value] of Object.entries(tokens)) text = text.split(token).join(value);
  return '<script>\n' + text.replace(/<\/script/gi, '<\\/script') + '\n</script>\n';
}

function renderIndex(local, version, contributors, pollInterval = 500) {
  const tokens = {
    '{{POLL_INTERVAL}}': String(pollInterval),
    '{{MAP}}': 'map',
    '{{GRAY_LAYER}}': 'grayLayer',
    '{{OSM_LAYER}}': 'osmLayer',
    '{{APP_VERSION}}': jsString(version),
    '{{CONTRIBUTORS}}': jsString(contributors || ''),
  };
  const controls = CONTROLS.filter(([, localOnly]) => local || !localOnly);
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>TARVELO_V2</title>
<link rel="stylesheet" href="/static/vendor/leaflet/leaflet.css">
<script src="/static/vendor/leaflet/leaflet.js"></script>
<style>html, body { width: 100%; height: 100%; margin: 0; padding: 0; overflow: hidden; }
#map { position: absolute; top: 0; left: 0; right: 0; bottom: 0; }</style>
</head><body>
<link rel="icon" href="/static/icon1.ico?v=${htmlAttr(version)}">
<script src="/static/vendor/leaflet-rotatedmarker/leaflet.rotatedMarker.js"></script>
${SCRIPTS_BEFORE_MAP.map((name) => script(name + '.js', tokens)).join('')}<div id="map"></div>
</body>
<script>
var map = L.map("map", { center: [20, 0], zoom: 2, minZoom: 3, zoomControl: true, attributionControl: true });
var grayLayer = L.tileLayer("https://server.arcgisonline.com/ArcGIS/rest/services/Canvas/World_Light_Gray_Base/MapServer/tile/{z}/{y}/{x}",
  { attribution: "Tiles &copy; Esri &mdash; Esri, DeLorme, NAVTEQ", maxZoom: 16 }).addTo(map);
var osmLayer = L.tileLayer("https://tile.openstreetmap.org/{z}/{x}/{y}.png",
  { attribution: "&copy; <a href=\\"https://www.openstreetmap.org/copyright\\">OpenStreetMap</a> contributors", maxZoom: 19 });
</script>
${controls.map(([name]) => script(name + '.js', tokens)).join('')}</html>
`;
}

// Where /static/vendor/... lies in the npm packages.
function vendorFile(root, rel) {
  if (rel.startsWith('leaflet/')) return path.join(root, 'node_modules/leaflet/dist', rel.slice(8));
  if (rel.startsWith('leaflet-rotatedmarker/')) return path.join(root, 'node_modules/leaflet-rotatedmarker', rel.slice(22));
  return null;
}

module.exports = { CONTROLS, renderIndex, vendorFile, PAGE_DIR };
