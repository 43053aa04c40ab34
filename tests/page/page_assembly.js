// The page around the scripts of page/, assembled the way the program's server does it:
// the main script in the body, then the map, the two base layers and the controls in order.
'use strict';
const fs = require('fs');
const path = require('path');

const PAGE_DIR = path.join(__dirname, '..', '..', 'page');

// [control, arguments as page expressions, local page only]
const CONTROLS = [
  ['HamburgerMenuShell', [], false],
  ['MapStyleSwitch', ['grayLayer', 'osmLayer'], false],
  ['ParameterCheckbox', [], false],
  ['SourceFilterControl', [], false],
  ['ShowTracesCheckbox', [], false],
  ['SaveLogCheckbox', [], true],
  ['LogViewerButtons', [], true],
  ['MeasureDistanceButton', [], false],
  ['MeasureModeToggle', [], false],
  ['RefreshAircraftButton', [], false],
  ['ConnectionSection', [], true],
  ['AppInfoControl', ['APP_VERSION', 'CONTRIBUTORS'], false],
  ['QuitAppButton', [], false],
  ['SearchPopupControl', [], false],
];

function jsString(text) {
  return JSON.stringify(String(text)).replace(/</g, '\\u003c');
}

function htmlAttr(text) {
  return String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

function renderIndex(local, version, contributors, pollInterval = 500) {
  const read = (name) => fs.readFileSync(path.join(PAGE_DIR, name), 'utf8');
  const main = read('main.js').replace(/const POLL_INTERVAL = \d+;/, `const POLL_INTERVAL = ${pollInterval};`);
  const controls = CONTROLS.filter(([, , localOnly]) => local || !localOnly);
  const definitions = controls.map(([name]) => read(name + '.js')).join('\n');
  const values = { APP_VERSION: jsString(version), CONTRIBUTORS: jsString(contributors || '') };
  const calls = controls
    .map(([name, args]) => `${name}(${args.map((a) => values[a] || a).join(', ')});`)
    .join('\n');
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>TARVELO_V2</title>
<link rel="stylesheet" href="/static/leaflet/leaflet.css">
<script src="/static/leaflet/leaflet.js"></script>
<style>html, body { margin: 0; padding: 0; height: 100%; overflow: hidden; }
#map { position: absolute; top: 0; left: 0; right: 0; bottom: 0; }</style>
</head><body>
<link rel="icon" href="/static/icon1.ico?v=${htmlAttr(version)}">
<script src="/static/leaflet-rotatedmarker/leaflet.rotatedMarker.js"></script>
<script>
${main}
</script>
<div id="map"></div>
</body>
<script>
${definitions}
var map = L.map('map', { center: [20, 0], zoom: 2, minZoom: 3 });
var grayLayer = L.tileLayer('https://server.arcgisonline.com/ArcGIS/rest/services/Canvas/World_Light_Gray_Base/MapServer/tile/{z}/{y}/{x}',
  { attribution: 'Tiles &copy; Esri &mdash; Esri, DeLorme, NAVTEQ', maxZoom: 16 }).addTo(map);
var osmLayer = L.tileLayer('https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png',
  { attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors', maxZoom: 19 });
${calls}
</script>
</html>
`;
}

module.exports = { CONTROLS, renderIndex, PAGE_DIR };
