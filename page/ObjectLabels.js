// Labels beside the icons: the callsign or name (the id where there is none) and the altitude in
// the chosen unit, painted on one canvas over the markers. At low zoom ten thousand objects would
// make one unreadable pile, so a label is only painted where it overlaps no other: the objects
// whose popup is open (or whose trace is shown) are placed first, moving ones next, the rest
// after, each in the first free place, up to a limit per view. Off at first; the menu switch and
// the key L turn them on and off through pageState.setLabels(on).
//
// The names and altitudes come from /api/objects, asked every few seconds while labels are on
// (the live stream carries positions only); positions are the markers' own, repainted with them.

import { pageState } from './PageState.js';
import { menuSwitch } from './PageElements.js';
import { fetchJson } from './ServerRequests.js';
import { nightView } from './OfflineBaseMap.js';
import { mapCanvas, fitMapCanvas } from './MapCanvas.js';
import { MarkerLayout } from './MarkerLayout.js';

const FIELDS = MarkerLayout.FIELDS;
const DETAILS_EVERY_MS = 3000;
const DETAILS_TIMEOUT_MS = 8000;
// Labels in one view at most: past a few hundred they stop being read and only cost paint time.
const MAX_LABELS = 300;
const FONT = '11px sans-serif';
const LABEL_HEIGHT = 14;
const GAP_FROM_ICON = 12; // px from the icon's centre to the label's left edge
const CELL = 6; // px per cell of the grid that keeps labels apart
const MOVING_MS = 2; // m/s above which an object counts as moving

export function mountObjectLabels() {
  const { map } = pageState;
  let canvas = null;
  let detailsTimer = null;
  let frame = null;
  let generation = 0; // answers that arrive after labels were switched off are dropped
  // id -> { name, altitude (m or null), speed (m/s or null) }
  let details = new Map();
  const charWidths = []; // character code -> its width in px in the labels' font
  // What the last paint placed, in view pixels: { id, text, x, y, width, height }.
  const placed = [];

  function textOf(id) {
    const d = details.get(id);
    const name = d && d.name ? d.name : id;
    if (!d || typeof d.altitude !== 'number' || !pageState.units) return name;
    return name + ' ' + Math.round(pageState.units.altitude(d.altitude)) + ' ' + pageState.units.label('altitude');
  }

  // A label's width from its characters' widths, each measured once: measuring every label's text
  // (altitudes change with each update) cost more than all the rest of the labels' work.
  function widthOf(ctx, text) {
    let w = 0;
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i);
      let cw = charWidths[code];
      if (cw === undefined) {
        cw = ctx.measureText(text[i]).width;
        charWidths[code] = cw;
      }
      w += cw;
    }
    return Math.ceil(w) + 1;
  }

  function paint() {
    frame = null;
    if (!canvas) return;
    const view = fitMapCanvas(map, canvas);
    const { ctx, scale, offsetX, offsetY, width, height } = view;
    placed.length = 0;
    const layer = pageState.markerLayer;
    if (!layer) return;
    const cols = Math.ceil(width / CELL) + 1;
    const rows = Math.ceil(height / CELL) + 1;
    const taken = new Uint8Array(cols * rows);
    ctx.font = FONT;

    // Tries one object's label; true when it was placed. Where the label's first corner is taken
    // it cannot stand, and most objects of a crowd end there, before any text is made.
    const tryPlace = (marker, x, y) => {
      const left = x + GAP_FROM_ICON;
      const top = y - LABEL_HEIGHT / 2;
      if (left >= width || top >= height || top + LABEL_HEIGHT <= 0) return false;
      const r0 = Math.max(0, Math.floor(top / CELL));
      const r1 = Math.min(rows - 1, Math.floor((top + LABEL_HEIGHT) / CELL));
      const first = Math.floor(left / CELL);
      if (first >= 0 && (taken[r0 * cols + first] || taken[r1 * cols + first])) return false;
      const text = textOf(marker.id);
      const w = widthOf(ctx, text) + 4;
      if (left + w <= 0) return false;
      const c0 = Math.max(0, first);
      const c1 = Math.min(cols - 1, Math.floor((left + w) / CELL));
      for (let r = r0; r <= r1; r++) for (let c = c0; c <= c1; c++) if (taken[r * cols + c]) return false;
      for (let r = r0; r <= r1; r++) taken.fill(1, r * cols + c0, r * cols + c1 + 1);
      placed.push({ id: marker.id, text, x: left, y: top, width: w, height: LABEL_HEIGHT });
      return true;
    };

    const state = layer.state;
    // The copy of the world nearest the view's centre.
    const viewX = (mx) => {
      const x = mx * scale - offsetX;
      return x + Math.round((width / 2 - x) / scale) * scale;
    };
    // The objects whose popup is open or whose trace is shown first, moving ones next, then the
    // rest in the order of their slots.
    const first = new Set(pageState.openPopupIds ? pageState.openPopupIds() : []);
    if (pageState.selectedAircraft !== null) first.add(pageState.selectedAircraft);
    for (const id of first) {
      const marker = pageState.aircraftMarkers[id];
      if (!marker || marker.removed) continue;
      const o = marker.slot * FIELDS;
      tryPlace(marker, viewX(state[o]), state[o + 1] * scale - offsetY);
    }
    const rest = [];
    for (let slot = 0; slot < layer.slotCount && placed.length < MAX_LABELS; slot++) {
      const marker = layer.bySlot[slot];
      if (!marker) continue;
      const o = slot * FIELDS;
      const y = state[o + 1] * scale - offsetY;
      if (y < -LABEL_HEIGHT || y > height + LABEL_HEIGHT) continue;
      const x = viewX(state[o]);
      if (x < -GAP_FROM_ICON - 200 || x > width) continue;
      if (first.has(marker.id)) continue;
      const d = details.get(marker.id);
      if (d && d.speed !== null && d.speed > MOVING_MS) tryPlace(marker, x, y);
      else rest.push(slot);
    }
    for (let i = 0; i < rest.length && placed.length < MAX_LABELS; i++) {
      const marker = layer.bySlot[rest[i]];
      const o = rest[i] * FIELDS;
      tryPlace(marker, viewX(state[o]), state[o + 1] * scale - offsetY);
    }

    const night = nightView();
    ctx.textBaseline = 'middle';
    ctx.lineJoin = 'round';
    ctx.lineWidth = 3;
    ctx.strokeStyle = night ? 'rgba(0, 0, 0, 0.85)' : 'rgba(255, 255, 255, 0.9)';
    ctx.fillStyle = night ? '#f0f0f0' : '#1a1a1a';
    for (const p of placed) {
      ctx.strokeText(p.text, p.x + 2, p.y + LABEL_HEIGHT / 2);
      ctx.fillText(p.text, p.x + 2, p.y + LABEL_HEIGHT / 2);
    }
  }

  function paintSoon() {
    if (canvas && frame === null) frame = requestAnimationFrame(paint);
  }

  async function fetchDetails() {
    const asked = generation;
    try {
      const query = pageState.trafficFilter.sourceQuery;
      const data = await fetchJson('/api/objects?source=' + encodeURIComponent(query), DETAILS_TIMEOUT_MS);
      if (asked !== generation || !data || !Array.isArray(data.objects)) return;
      const next = new Map();
      for (const row of data.objects) {
        if (!row) continue;
        next.set(String(row.unique_id), {
          name: typeof row.name === 'string' ? row.name.trim() : '',
          altitude: typeof row.altitude === 'number' ? row.altitude : null,
          speed: typeof row.speed === 'number' ? row.speed : null,
        });
      }
      details = next;
      paintSoon();
    } catch (err) {
      console.error('Label details:', err);
    }
  }

  function setLabels(on) {
    on = !!on;
    if (on === pageState.labels) return;
    pageState.labels = on;
    box.checked = on;
    generation++;
    if (on) {
      canvas = mapCanvas(map, 'objectLabelPane', 610);
      map.on('moveend zoomend resize viewreset', paintSoon);
      fetchDetails();
      detailsTimer = setInterval(fetchDetails, DETAILS_EVERY_MS);
      paintSoon();
    } else {
      map.off('moveend zoomend resize viewreset', paintSoon);
      clearInterval(detailsTimer);
      detailsTimer = null;
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      canvas.remove();
      canvas = null;
      placed.length = 0;
      details = new Map();
    }
    pageState.publish('labels', on);
  }

  const { label, box } = menuSwitch('labels-checkbox', 'Labels (L)', setLabels);
  pageState.mountInMenu('display', label);

  pageState.subscribe('markers', paintSoon);
  pageState.subscribe('units', paintSoon);
  pageState.subscribe('night', paintSoon);
  pageState.labels = false;
  pageState.setLabels = setLabels;
  pageState.objectLabels = {
    placed: () => placed.map((p) => ({ ...p })),
    // Paints now (not at the next frame) and gives what was placed; for the tests.
    paintNow: () => {
      if (frame !== null) cancelAnimationFrame(frame);
      paint();
      return placed.map((p) => ({ ...p }));
    },
    refresh: fetchDetails,
  };
}
