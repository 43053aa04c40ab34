// The map on the page's container and its two base layers: the gray canvas, on the map from the
// start, and OpenStreetMap, which the map-style switch puts in its place. Neither is listed in a
// layer switcher. Leaflet keeps the opening zoom within the minimum, so the map opens at zoom 3.

const GRAY_TILES = 'https://server.arcgisonline.com/ArcGIS/rest/services/Canvas/World_Light_Gray_Base/MapServer/tile/{z}/{y}/{x}';
const OSM_TILES = 'https://tile.openstreetmap.org/{z}/{x}/{y}.png';

export function createBaseMap() {
  const map = L.map('map', { center: [20, 0], zoom: 2, minZoom: 3, zoomControl: true, attributionControl: true });
  const grayLayer = L.tileLayer(GRAY_TILES, {
    attribution: 'Tiles &copy; Esri &mdash; Esri, DeLorme, NAVTEQ',
    maxZoom: 16,
  }).addTo(map);
  const osmLayer = L.tileLayer(OSM_TILES, {
    attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors',
    maxZoom: 19,
  });
  return { map, grayLayer, osmLayer };
}
