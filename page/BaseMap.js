// The map on the page's container and its base layers: the gray canvas, OpenStreetMap, the
// offline basemap (OfflineBaseMap.js) and, when the program was given tiles of the user's own,
// those, which are then on the map from the start; otherwise the gray canvas is. None is listed
// in a layer switcher: the map-style switch chooses through pageState.setBaseLayer(name). Leaflet
// keeps the opening zoom within the minimum, so the map opens at zoom 3.
//
// Where tiles cannot be loaded (no internet in the field), the offline basemap is put under them
// by itself and one short line says so where the attribution stands.

import { pageState } from './PageState.js';
import { pageConfig } from './PageConfig.js';
import { OfflineBaseLayer } from './OfflineBaseMap.js';

const GRAY_TILES = 'https://server.arcgisonline.com/ArcGIS/rest/services/Canvas/World_Light_Gray_Base/MapServer/tile/{z}/{y}/{x}';
const OSM_TILES = 'https://tile.openstreetmap.org/{z}/{x}/{y}.png';
// Failed tiles, with none loaded, after which the layer counts as unreachable.
const FAILED_TILES_FOR_FALLBACK = 3;
const FALLBACK_NOTICE = '<span id="basemap-notice">Map tiles not loading: offline map shown</span>';

// Text for Leaflet's attribution, which takes markup: the MBTiles file's words stay words.
function asText(text) {
  const span = document.createElement('span');
  span.textContent = text;
  return span.innerHTML;
}

export function createBaseMap() {
  const map = L.map('map', { center: [20, 0], zoom: 2, minZoom: 3, zoomControl: true, attributionControl: true });
  const grayLayer = L.tileLayer(GRAY_TILES, {
    attribution: 'Tiles &copy; Esri &mdash; Esri, DeLorme, NAVTEQ',
    maxZoom: 16,
  });
  const osmLayer = L.tileLayer(OSM_TILES, {
    attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors',
    maxZoom: 19,
  });
  const offlineLayer = new OfflineBaseLayer();
  let ownLayer = null;
  if (pageConfig.tileUrl) {
    const options = { attribution: asText(pageConfig.tileAttribution), maxZoom: 19 };
    // Deeper than the file's tiles, Leaflet enlarges its deepest ones.
    if (pageConfig.tileMaxZoom > 0) options.maxNativeZoom = pageConfig.tileMaxZoom;
    ownLayer = L.tileLayer(pageConfig.tileUrl, options);
  }
  (ownLayer || grayLayer).addTo(map);
  return { map, grayLayer, osmLayer, offlineLayer, ownLayer };
}

// pageState.baseLayer ('gray', 'osm', 'offline' or 'own'), pageState.setBaseLayer(name), the
// fallback under tiles that do not load (pageState.offlineFallback) and its notice. Publishes
// 'baseLayer' with the name when the choice changes.
export function startBaseLayers({ map, grayLayer, osmLayer, offlineLayer, ownLayer }) {
  const layers = { gray: grayLayer, osm: osmLayer, offline: offlineLayer };
  if (ownLayer) layers.own = ownLayer;
  const tally = new Map(); // tile layer -> { failed, loaded } since it last joined the map

  function showFallback(on) {
    if (on === pageState.offlineFallback) return;
    pageState.offlineFallback = on;
    if (on) {
      if (!map.hasLayer(offlineLayer)) map.addLayer(offlineLayer);
      map.attributionControl.addAttribution(FALLBACK_NOTICE);
    } else {
      map.attributionControl.removeAttribution(FALLBACK_NOTICE);
      if (pageState.baseLayer !== 'offline' && map.hasLayer(offlineLayer)) map.removeLayer(offlineLayer);
    }
  }

  for (const [name, layer] of Object.entries(layers)) {
    if (name === 'offline') continue;
    layer.on('add', () => tally.set(layer, { failed: 0, loaded: 0 }));
    layer.on('tileload', () => tally.get(layer).loaded++);
    layer.on('tileerror', () => {
      const t = tally.get(layer);
      t.failed++;
      if (layers[pageState.baseLayer] === layer && t.loaded === 0 && t.failed >= FAILED_TILES_FOR_FALLBACK) showFallback(true);
    });
    if (map.hasLayer(layer)) {
      tally.set(layer, { failed: 0, loaded: 0 });
      pageState.baseLayer = name;
    }
  }

  pageState.baseLayers = layers;
  pageState.offlineFallback = false;
  pageState.setBaseLayer = function (name) {
    const chosen = layers[name];
    if (!chosen || name === pageState.baseLayer) return false;
    showFallback(false);
    for (const layer of Object.values(layers)) if (layer !== chosen && map.hasLayer(layer)) map.removeLayer(layer);
    if (!map.hasLayer(chosen)) map.addLayer(chosen);
    pageState.baseLayer = name;
    pageState.publish('baseLayer', name);
    return true;
  };
}
