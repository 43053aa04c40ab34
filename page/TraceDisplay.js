// The trace of the selected object and its altitude legend: the dots come from the server's track
// of the object, asked for from where the last answer ended, and are coloured by altitude on the
// scale the server names for the object's system.

import { pageState } from './PageState.js';
import { REQUEST_TIMEOUT_MS, fetchJson } from './ServerRequests.js';
import { TraceLayer } from './TraceLayer.js';

export const ALTITUDE_SCALES = {
  aircraft: {
    name: 'aircraft',
    title: 'Altitude [ft]',
    unit: 'ft',
    stops: [0, 1000, 2000, 5000, 10000, 20000, 30000, 40000],
    label: (v) => (v === 0 ? '0' : v / 1000 + 'k'),
  },
  flarm: {
    name: 'flarm',
    title: 'Altitude [m]',
    unit: 'm',
    stops: [0, 300, 600, 1500, 3000, 6000, 9000, 12000],
    label: (v) => (v >= 1000 ? v / 1000 + 'k' : String(v)),
  },
  drone: {
    name: 'drone',
    title: 'Height [m]',
    unit: 'm',
    stops: [0, 20, 40, 60, 80, 100, 120],
    label: (v) => String(v),
  },
};

function scaleOf(scale) {
  if (scale && typeof scale === 'object' && Array.isArray(scale.stops)) return scale;
  return Object.prototype.hasOwnProperty.call(ALTITUDE_SCALES, scale)
    ? ALTITUDE_SCALES[scale]
    : ALTITUDE_SCALES.aircraft;
}

export function altitudeFraction(scale, value) {
  const stops = scaleOf(scale).stops;
  const n = stops.length - 1;
  if (value <= stops[0]) return 0;
  for (let i = 1; i <= n; i++) {
    if (value < stops[i]) return (i - 1 + (value - stops[i - 1]) / (stops[i] - stops[i - 1])) / n;
  }
  return 1;
}

export function altitudeColor(scale, value) {
  return 'hsl(' + Math.round(240 * (1 - altitudeFraction(scale, value))) + ', 90%, 45%)';
}

export const traceLayer = new TraceLayer();
// The trace asked for (`record`: the object, the source, the cursor and whether a request is
// under way) and the legend: its control, whether it is on the map, and the scale and altitude
// unit it was last drawn for.
export const traceState = {
  record: newTraceRecord(),
  legend: null,
  legendShown: false,
  legendScale: null,
  legendUnit: null,
};
pageState.subscribe('units', () => {
  if (traceState.legendShown && traceState.legendScale) showTraceLegend(traceState.legendScale);
});

function newTraceRecord() {
  return { id: null, source: null, last: 0, busy: false };
}

export async function showTrace(id) {
  pageState.selectedAircraft = id;
  if (traceState.record.id !== id || traceState.record.source !== pageState.trafficFilter.sourceQuery) {
    clearTrace();
    traceState.record.id = id;
    traceState.record.source = pageState.trafficFilter.sourceQuery;
  }
  const record = traceState.record;
  if (record.busy) return;
  record.busy = true;
  try {
    const url =
      '/api/track?id=' + encodeURIComponent(record.id) +
      '&source=' + encodeURIComponent(record.source) +
      '&since=' + String(record.last);
    const data = await fetchJson(url, REQUEST_TIMEOUT_MS);
    if (record !== traceState.record || !pageState.showTraces) return;
    if (typeof data.last === 'number') record.last = data.last;
    const scale = scaleOf(data.scale);
    showTraceLegend(scale);
    const map = pageState.map;
    if (!map.hasLayer(traceLayer)) traceLayer.addTo(map);
    const points = Array.isArray(data.points) ? data.points : [];
    traceLayer.add(
      points.map((p) => [p[0], p[1], p[2] === null || p[2] === undefined ? 'gray' : altitudeColor(scale, p[2])]),
    );
    if (typeof data.max === 'number') traceLayer.keepNewest(data.max);
  } catch (err) {
    // The next update asks again from the same cursor.
  } finally {
    record.busy = false;
  }
}

export function clearTrace() {
  const map = pageState.map;
  if (map && map.hasLayer(traceLayer)) map.removeLayer(traceLayer);
  traceLayer.clear();
  traceState.record = newTraceRecord();
}

export function showTraceLegend(scale) {
  scale = scaleOf(scale);
  if (!traceState.legend) {
    traceState.legend = L.control({ position: 'bottomright' });
    traceState.legend.onAdd = function () {
      const box = L.DomUtil.create('div', 'trace-legend');
      Object.assign(box.style, {
        background: 'white',
        padding: '4px 8px',
        borderRadius: '4px',
        boxShadow: '0 1px 4px rgba(0,0,0,0.3)',
        fontSize: '11px',
        color: '#222',
      });
      return box;
    };
  }
  if (!traceState.legendShown) {
    traceState.legend.addTo(pageState.map);
    traceState.legendShown = true;
  }
  // Units choice: the legend is drawn again when the altitude unit changes.
  const units = pageState.units ? pageState.units.get().altitude : '';
  if (traceState.legendScale === scale && traceState.legendUnit === units) return;
  traceState.legendScale = scale;
  traceState.legendUnit = units;
  const text = pageState.units ? pageState.units.legend(scale) : scale;

  const box = traceState.legend.getContainer();
  box.replaceChildren();
  const n = scale.stops.length - 1;
  const title = document.createElement('div');
  title.style.fontWeight = 'bold';
  title.textContent = text.title;
  const bar = document.createElement('div');
  Object.assign(bar.style, { width: '210px', height: '10px', margin: '3px 6px 0', borderRadius: '2px' });
  bar.style.background =
    'linear-gradient(to right, ' +
    scale.stops.map((v, i) => altitudeColor(scale, v) + ' ' + (100 * i) / n + '%').join(', ') +
    ')';
  const row = document.createElement('div');
  Object.assign(row.style, { width: '210px', height: '14px', margin: '0 6px', position: 'relative' });
  scale.stops.forEach((v, i) => {
    const label = document.createElement('span');
    Object.assign(label.style, {
      position: 'absolute',
      left: (100 * i) / n + '%',
      transform: 'translateX(-50%)',
      whiteSpace: 'nowrap',
    });
    label.textContent = text.label(v);
    row.appendChild(label);
  });
  box.append(title, bar, row);
}

export function hideTraceLegend() {
  if (traceState.legend && traceState.legendShown) traceState.legend.remove();
  traceState.legendShown = false;
  traceState.legendScale = null;
}
