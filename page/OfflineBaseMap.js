// The basemap that needs no internet: land, coasts and country borders of Natural Earth at 1:50 m
// (the world-atlas files, read with topojson-client), served by the program itself and painted on
// one canvas under the traffic. Nothing is fetched until the layer first joins the map, so a page
// whose tiles load never pays for it. Its colours follow the night view: `pageState.night`, or the
// class `night` on the document's root or body.

import { pageState } from './PageState.js';
import { mercatorX, mercatorY } from './CanvasMarkerLayer.js';
import { fetchJson } from './ServerRequests.js';
import { fitMapCanvas } from './MapCanvas.js';

const VENDOR = '/static/vendor/';
const TOPOJSON_SCRIPT = VENDOR + 'topojson-client/topojson-client.min.js';
const LAND_URL = VENDOR + 'world-atlas/land-50m.json';
const COUNTRIES_URL = VENDOR + 'world-atlas/countries-50m.json';
// Half a megabyte over a slow link in the field; a failed load is tried again when the layer next shows.
const SHAPES_TIMEOUT_MS = 60000;

export const OFFLINE_COLOURS = {
  day: { water: '#a9cfe0', land: '#f1eee6', coast: '#7fa5b8', border: '#a79cb0' },
  night: { water: '#0d1b26', land: '#262b30', coast: '#3f6275', border: '#5a5560' },
};

export function nightView() {
  if (pageState.night === true) return true;
  const has = (el) => !!el && el.classList.contains('night');
  return has(document.documentElement) || has(document.body);
}

// The topojson-client library is a classic script that defines the global `topojson`.
function loadTopojson() {
  if (window.topojson) return Promise.resolve(window.topojson);
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = TOPOJSON_SCRIPT;
    script.onload = () => (window.topojson ? resolve(window.topojson) : reject(new Error('topojson-client did not load')));
    script.onerror = () => reject(new Error('cannot load ' + TOPOJSON_SCRIPT));
    document.head.appendChild(script);
  });
}


// Rings as flat arrays of mercator x, y (0..1 across the world) with their bounding boxes, so a
// repaint only scales and shifts numbers and skips what is out of view. A ring that crosses the
// antimeridian jumps from 180 to -180 degrees; it is carried on into the next copy of the world
// instead, or its fill would run across the whole map.
function flatten(lines) {
  const out = [];
  for (const line of lines) {
    const xy = new Float64Array(line.length * 2);
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    let wrap = 0;
    for (let i = 0; i < line.length; i++) {
      if (i > 0) {
        const step = line[i][0] - line[i - 1][0];
        if (step > 180) wrap--;
        else if (step < -180) wrap++;
      }
      const x = mercatorX(line[i][0]) + wrap;
      const y = mercatorY(line[i][1]);
      xy[2 * i] = x;
      xy[2 * i + 1] = y;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    out.push({ xy, minX, minY, maxX, maxY });
  }
  return out;
}

function ringsOf(geometry) {
  if (!geometry) return [];
  if (geometry.type === 'Polygon') return geometry.coordinates;
  if (geometry.type === 'MultiPolygon') return geometry.coordinates.flat();
  if (geometry.type === 'LineString') return [geometry.coordinates];
  if (geometry.type === 'MultiLineString') return geometry.coordinates;
  return [];
}

async function loadShapes() {
  const [topojson, land, countries] = await Promise.all([loadTopojson(), fetchJson(LAND_URL, SHAPES_TIMEOUT_MS), fetchJson(COUNTRIES_URL, SHAPES_TIMEOUT_MS)]);
  const landFeatures = topojson.feature(land, land.objects.land);
  const landRings = [];
  for (const f of landFeatures.features || [landFeatures]) landRings.push(...ringsOf(f.geometry));
  // Borders between two countries only; the coast is the land's own outline.
  const borders = topojson.mesh(countries, countries.objects.countries, (a, b) => a !== b);
  return { land: flatten(landRings), borders: flatten(ringsOf(borders)) };
}

export const OfflineBaseLayer = L.Layer.extend({
  options: { attribution: 'Natural Earth (offline map)', pane: 'offlineBasemap' },

  initialize: function () {
    this.map = null;
    this.canvas = null;
    this.shapes = null;
    this.loading = null;
    this.paints = 0; // full repaints with the shapes, for the tests
  },

  onAdd: function (map) {
    this.map = map;
    if (!map.getPane('offlineBasemap')) {
      // Under the tiles' pane, so a tile layer shown over it still covers it.
      map.createPane('offlineBasemap').style.zIndex = '150';
    }
    const canvas = document.createElement('canvas');
    canvas.className = 'leaflet-zoom-hide offline-basemap';
    canvas.style.pointerEvents = 'none';
    canvas.style.position = 'absolute';
    this.canvas = canvas;
    map.getPane('offlineBasemap').appendChild(canvas);
    map.on('moveend zoomend resize viewreset', this.repaint, this);
    this.unsubscribe = pageState.subscribe('night', () => this.repaint());
    if (!this.shapes && !this.loading) {
      this.loading = loadShapes()
        .then((shapes) => {
          this.shapes = shapes;
          this.repaint();
        })
        .catch((err) => console.error('Offline basemap:', err))
        .finally(() => (this.loading = null));
    }
    this.repaint();
  },

  onRemove: function (map) {
    map.off('moveend zoomend resize viewreset', this.repaint, this);
    if (this.unsubscribe) this.unsubscribe();
    if (this.canvas) this.canvas.remove();
    this.canvas = null;
    this.map = null;
  },

  // Whether the land and borders are drawn (their files have loaded and a paint followed).
  ready: function () {
    return this.shapes !== null && this.paints > 0;
  },

  repaint: function () {
    const map = this.map;
    const canvas = this.canvas;
    if (!map || !canvas) return;
    const { ctx, width, height, scale, offsetX, offsetY } = fitMapCanvas(map, canvas);
    const colours = nightView() ? OFFLINE_COLOURS.night : OFFLINE_COLOURS.day;
    ctx.fillStyle = colours.water;
    ctx.fillRect(0, 0, width, height);
    if (!this.shapes) return;

    // The view in world units; the world repeats sideways, so each copy in view is drawn.
    const left = offsetX / scale;
    const right = (offsetX + width) / scale;
    const top = offsetY / scale;
    const bottom = (offsetY + height) / scale;
    const margin = 2 / scale;
    ctx.lineJoin = 'round';
    // Shapes carried past the antimeridian reach into the copy beside theirs. All land is filled
    // before any border is drawn, so no copy's land covers another's borders.
    const copies = [];
    for (let copy = Math.floor(left) - 1; copy <= Math.floor(right) + 1; copy++) copies.push(copy);
    const traceAll = (shapes) => {
      ctx.beginPath();
      for (const copy of copies) {
        for (const s of shapes) {
          if (s.maxX + copy < left - margin || s.minX + copy > right + margin || s.maxY < top - margin || s.minY > bottom + margin) continue;
          const xy = s.xy;
          ctx.moveTo((xy[0] + copy) * scale - offsetX, xy[1] * scale - offsetY);
          for (let i = 2; i < xy.length; i += 2) ctx.lineTo((xy[i] + copy) * scale - offsetX, xy[i + 1] * scale - offsetY);
        }
      }
    };
    traceAll(this.shapes.land);
    ctx.fillStyle = colours.land;
    ctx.fill('evenodd');
    ctx.strokeStyle = colours.coast;
    ctx.lineWidth = 0.8;
    ctx.stroke();
    traceAll(this.shapes.borders);
    ctx.strokeStyle = colours.border;
    ctx.lineWidth = 1;
    ctx.stroke();
    this.paints++;
  },
});
