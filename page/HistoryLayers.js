// What the history panel draws over the map: the traces of a past period up to the slider's time
// with the objects where they stood then, and the heatmap of all the period's positions. Each has
// canvases of its own over the view. The traces grow on their canvas: a step forward paints only
// the segments it adds, so thousands of tracks cost per frame what moved in that frame; a step
// back or a new view paints them anew. The objects' canvas, a dot per object, is painted every
// frame.

import { mapCanvas, fitMapCanvas } from './MapCanvas.js';
import { altitudeFraction } from './TraceDisplay.js';
import { indexAt, placeAt } from './HistoryTracks.js';

const FEET_PER_METRE = 3.28084;
// Altitude colours in bands: one path per band keeps the drawing calls few.
const BANDS = 16;
const BAND_COLOURS = Array.from({ length: BANDS }, (_, i) => 'hsl(' + Math.round(240 * (1 - i / (BANDS - 1))) + ', 90%, 45%)');
const NO_ALTITUDE_COLOUR = '#7a7a7a';
const OBJECT_RADIUS = 4;

function bandOf(altMetres) {
  if (!Number.isFinite(altMetres)) return BANDS;
  return Math.min(BANDS - 1, Math.floor(altitudeFraction('aircraft', altMetres * FEET_PER_METRE) * (BANDS - 1) + 0.5));
}

function colourOf(band) {
  return band === BANDS ? NO_ALTITUDE_COLOUR : BAND_COLOURS[band];
}

export class HistoryTraceLayer {
  constructor(map) {
    this.map = map;
    this.traceCanvas = mapCanvas(map, 'historyTracePane', 396);
    this.objectCanvas = mapCanvas(map, 'historyObjectPane', 640);
    this.tracks = [];
    this.time = 0;
    this.view = null; // the trace canvas's view numbers (fitMapCanvas) while it holds a picture
    this.drawnTo = null; // per track: the last point whose segment is on the trace canvas
    this.frames = 0;
    this.objectsShown = 0;
    this.onView = () => this.repaint();
    map.on('moveend zoomend resize', this.onView);
  }

  setTracks(tracks, time) {
    this.tracks = tracks;
    this.time = time;
    this.repaint();
  }

  // The picture at `time`: forward from the traces' time only what was added, otherwise anew.
  setTime(time) {
    const forward = time >= this.time && this.view !== null;
    this.time = time;
    if (forward) this.paintTraces(false);
    else this.paintTraces(true);
    this.paintObjects();
  }

  repaint() {
    this.paintTraces(true);
    this.paintObjects();
  }

  paintTraces(anew) {
    const { tracks, time } = this;
    if (anew || this.drawnTo === null || this.drawnTo.length !== tracks.length) {
      this.view = fitMapCanvas(this.map, this.traceCanvas);
      this.drawnTo = new Int32Array(tracks.length);
    }
    const { ctx, scale, offsetX, offsetY } = this.view;
    const bands = Array.from({ length: BANDS + 1 }, () => []);
    let segments = 0;
    for (let k = 0; k < tracks.length; k++) {
      const track = tracks[k];
      const last = indexAt(track, time);
      let i = this.drawnTo[k];
      if (last <= i) continue;
      const { t, mx, my, alt, gap } = track;
      for (; i < last; i++) {
        if (t[i + 1] - t[i] > gap) continue;
        bands[bandOf(alt[i + 1])].push(mx[i] * scale - offsetX, my[i] * scale - offsetY, mx[i + 1] * scale - offsetX, my[i + 1] * scale - offsetY);
        segments++;
      }
      this.drawnTo[k] = last;
    }
    if (segments === 0) return;
    ctx.lineWidth = 2;
    ctx.lineCap = 'round';
    for (let b = 0; b <= BANDS; b++) {
      const s = bands[b];
      if (s.length === 0) continue;
      ctx.strokeStyle = colourOf(b);
      ctx.beginPath();
      for (let j = 0; j < s.length; j += 4) {
        ctx.moveTo(s[j], s[j + 1]);
        ctx.lineTo(s[j + 2], s[j + 3]);
      }
      ctx.stroke();
    }
  }

  // Every object heard about at the slider's time, at its place then, with the last stretch of
  // its trace from its last point to there (the trace canvas holds whole segments only).
  paintObjects() {
    const { ctx, scale, offsetX, offsetY, width, height } = fitMapCanvas(this.map, this.objectCanvas);
    const time = this.time;
    const bands = Array.from({ length: BANDS + 1 }, () => []);
    let shown = 0;
    ctx.lineWidth = 2;
    for (const track of this.tracks) {
      const i = indexAt(track, time);
      const place = placeAt(track, time, i);
      if (!place) continue;
      const x = place.x * scale - offsetX;
      const y = place.y * scale - offsetY;
      if (x < -OBJECT_RADIUS || y < -OBJECT_RADIUS || x > width + OBJECT_RADIUS || y > height + OBJECT_RADIUS) continue;
      ctx.strokeStyle = colourOf(bandOf(track.alt[i]));
      ctx.beginPath();
      ctx.moveTo(track.mx[i] * scale - offsetX, track.my[i] * scale - offsetY);
      ctx.lineTo(x, y);
      ctx.stroke();
      bands[bandOf(place.alt)].push(x, y);
      shown++;
    }
    ctx.strokeStyle = '#111';
    ctx.lineWidth = 1.5;
    for (let b = 0; b <= BANDS; b++) {
      const s = bands[b];
      if (s.length === 0) continue;
      ctx.fillStyle = colourOf(b);
      ctx.beginPath();
      for (let j = 0; j < s.length; j += 2) {
        ctx.moveTo(s[j] + OBJECT_RADIUS, s[j + 1]);
        ctx.arc(s[j], s[j + 1], OBJECT_RADIUS, 0, 2 * Math.PI);
      }
      ctx.fill();
      ctx.stroke();
    }
    this.objectsShown = shown;
    this.frames++;
  }

  remove() {
    this.map.off('moveend zoomend resize', this.onView);
    this.traceCanvas.remove();
    this.objectCanvas.remove();
  }
}

// Density colours from few to many positions: a ramp from transparent blue through green and
// yellow to red.
export const HEAT_RAMP = [
  [0, [30, 60, 255, 0]],
  [0.15, [30, 120, 255, 150]],
  [0.4, [40, 200, 120, 190]],
  [0.7, [250, 220, 40, 215]],
  [1, [230, 30, 20, 235]],
];
export const HEAT_CELL_PX = 6;

function rampAt(f) {
  for (let i = 1; i < HEAT_RAMP.length; i++) {
    const [b, cb] = HEAT_RAMP[i];
    if (f <= b) {
      const [a, ca] = HEAT_RAMP[i - 1];
      const k = (f - a) / (b - a);
      return ca.map((v, j) => Math.round(v + (cb[j] - v) * k));
    }
  }
  return HEAT_RAMP[HEAT_RAMP.length - 1][1];
}
const RAMP = Array.from({ length: 256 }, (_, i) => rampAt(i / 255));

// The positions counted on a grid of cells in screen space, each cell coloured by its count on
// a logarithmic scale (a busy route would otherwise leave everything else blank).
export class HeatmapLayer {
  // `onPainted` hears each new picture (its cells' counts differ with the view).
  constructor(map, onPainted) {
    this.map = map;
    this.onPainted = onPainted || (() => {});
    this.canvas = mapCanvas(map, 'historyHeatPane', 394);
    this.grid = document.createElement('canvas');
    this.tracks = [];
    this.maxCount = 0;
    this.onView = () => this.repaint();
    map.on('moveend zoomend resize', this.onView);
  }

  setTracks(tracks) {
    this.tracks = tracks;
    this.repaint();
  }

  repaint() {
    const { ctx, width, height, scale, offsetX, offsetY } = fitMapCanvas(this.map, this.canvas);
    const cols = Math.ceil(width / HEAT_CELL_PX);
    const rows = Math.ceil(height / HEAT_CELL_PX);
    const counts = new Uint32Array(cols * rows);
    const cell = 1 / HEAT_CELL_PX;
    let max = 0;
    for (const { mx, my } of this.tracks) {
      for (let i = 0; i < mx.length; i++) {
        const cx = Math.floor((mx[i] * scale - offsetX) * cell);
        const cy = Math.floor((my[i] * scale - offsetY) * cell);
        if (cx < 0 || cy < 0 || cx >= cols || cy >= rows) continue;
        const c = ++counts[cy * cols + cx];
        if (c > max) max = c;
      }
    }
    this.maxCount = max;
    if (max > 0) this.paintCells(ctx, counts, cols, rows, max);
    this.onPainted();
  }

  paintCells(ctx, counts, cols, rows, max) {
    this.grid.width = cols;
    this.grid.height = rows;
    const g = this.grid.getContext('2d');
    const image = g.createImageData(cols, rows);
    const top = Math.log1p(max);
    for (let j = 0; j < counts.length; j++) {
      if (counts[j] === 0) continue;
      const rgba = RAMP[Math.max(1, Math.round((255 * Math.log1p(counts[j])) / top))];
      image.data.set(rgba, j * 4);
    }
    g.putImageData(image, 0, 0);
    ctx.imageSmoothingEnabled = true;
    ctx.drawImage(this.grid, 0, 0, cols * HEAT_CELL_PX, rows * HEAT_CELL_PX);
  }

  remove() {
    this.map.off('moveend zoomend resize', this.onView);
    this.canvas.remove();
  }
}

// The ramp as a CSS gradient, for the legend.
export function heatGradientCss() {
  const stops = HEAT_RAMP.map(([f, [r, g, b, a]]) => `rgba(${r},${g},${b},${Math.max(a, 60) / 255}) ${Math.round(f * 100)}%`);
  return 'linear-gradient(to right, ' + stops.join(', ') + ')';
}
