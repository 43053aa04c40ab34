// Live traffic and trace display of the map page.
//
// Runs at the top level of a classic script, before the map exists: the names below are
// page-global and the control scripts read and write them directly. The map object is
// `map`; it is needed only from the first applied update on.

const POLL_INTERVAL = {{POLL_INTERVAL}}; // written in by the server: its stream cadence and our fallback poll
const REQUEST_TIMEOUT_MS = 8000;
const SOCKET_RECONNECT_MS = 2000;
const SOCKET_WATCHDOG_MS = 1000;
const SOCKET_OPENING_SILENCE_MS = 5000;
const SOCKET_OPEN_SILENCE_MS = Math.max(10000, 5 * POLL_INTERVAL);

const ADSB_ICON_NAMES = [
  'plane', 'plane_light', 'plane_small', 'plane_large', 'plane_heavy', 'plane_highperf',
  'helicopter', 'glider', 'balloon', 'parachute', 'ultralight', 'uav', 'surface_emergency',
  'surface_service', 'obstacle',
];
const FLARM_ICON_NAMES = [
  'flarm', 'flarm_glider', 'flarm_small', 'flarm_helicopter', 'flarm_parachute',
  'flarm_ultralight', 'flarm_large', 'flarm_balloon', 'flarm_uav', 'flarm_obstacle',
  'flarm_reciprocating',
];
const UAT_ICON_NAMES = [
  'uat', 'uat_light', 'uat_small', 'uat_large', 'uat_heavy', 'uat_highperf', 'uat_helicopter',
  'uat_glider', 'uat_balloon', 'uat_parachute', 'uat_ultralight', 'uat_uav',
  'uat_surface_emergency', 'uat_surface_service', 'uat_obstacle',
];
const RID_ICON_NAMES = ['drone', 'doperator'];
const GROUNDSTATION_ICON_NAMES = ['groundstation'];

const NO_ROTATE_ICONS = [
  'balloon', 'parachute', 'obstacle', 'surface_emergency', 'surface_service', 'flarm_balloon',
  'flarm_parachute', 'flarm_obstacle', 'uat_balloon', 'uat_parachute', 'uat_obstacle',
  'uat_surface_emergency', 'uat_surface_service',
];

const ICON_SIZES = {
  plane_light: 34,
  plane_small: 38,
  plane_large: 44,
  plane_heavy: 52,
  uat_light: 34,
  uat_small: 38,
  uat_large: 44,
  uat_heavy: 52,
  flarm_small: 36,
  flarm_large: 48,
};
const DEFAULT_ICON_SIZE = 40;

// Which type switch hides which icon key; keys in no group (ADS-L) are never hidden.
const ICON_FILTER_FIELD = (() => {
  const byKey = new Map();
  for (const k of ADSB_ICON_NAMES) byKey.set(k, 'adsb');
  for (const k of FLARM_ICON_NAMES) byKey.set(k, 'flarm');
  for (const k of UAT_ICON_NAMES) byKey.set(k, 'uat');
  for (const k of RID_ICON_NAMES) byKey.set(k, 'rid');
  for (const k of GROUNDSTATION_ICON_NAMES) byKey.set(k, 'groundstation');
  return byKey;
})();
const NO_ROTATE_SET = new Set(NO_ROTATE_ICONS);

// Object ids come from the air (a drone's serial number), so these maps have no prototype:
// an id such as "__proto__" must stay an ordinary key.
var aircraftMarkers = Object.create(null);
window.aircraftMarkers = aircraftMarkers;
var aircraftPopups = Object.create(null);
var trafficFilter = {
  adsb: true,
  flarm: true,
  uat: true,
  rid: true,
  groundstation: true,
  sourceQuery: '',
};
var selectedAircraft = null;
var firstTrafficListeners = []; // remembered view: called once with the first shown positions
var searchMatches = [];
var searchIndex = -1;
var searchPopup = null;
var searchPopupId = null;
window.showTraces = false;

var aircraftSocket = null;
var socketReconnectTimer = null;
var lastSocketMessage = 0;
var aircraftRequestPending = false;

// A fetch that gives up after `timeoutMs`; the page never waits on a hung server.
function fetchWithTimeout(url, timeoutMs, options) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  return fetch(url, Object.assign({}, options || {}, { signal: controller.signal })).finally(() =>
    clearTimeout(timer),
  );
}

function iconUrl(name) {
  return '/static/' + name + '.png';
}

// Square icons, in CSS pixels, anchored at their centre.
function iconSize(name) {
  return ICON_SIZES[name] || DEFAULT_ICON_SIZE;
}

// Every object marker is painted on this one layer; it joins the map with the first update.
var markerLayer = new CanvasMarkerLayer(iconUrl, iconSize);
window.markerLayer = markerLayer;
markerLayer.on('click', (e) => onMarkerClick(e.layer.id));

function openPopupIds() {
  const ids = [];
  for (const id in aircraftPopups) {
    if (aircraftPopups[id].isOpen()) ids.push(id);
  }
  if (searchPopup && searchPopupId !== null && searchPopup.isOpen()) ids.push(searchPopupId);
  return ids;
}

function newPopup(options) {
  const popup = L.popup(options).setContent('Loading...');
  popup.on('add', syncView);
  popup.on('remove', syncView);
  return popup;
}

function entryHidden(icon) {
  const field = ICON_FILTER_FIELD.get(icon);
  return field !== undefined && !trafficFilter[field];
}

// Numbers within the map's range. The server sends positions as numbers; anything else (text,
// null, lists) is no position.
function isPlaceable(lat, lon) {
  return (
    typeof lat === 'number' &&
    typeof lon === 'number' &&
    Number.isFinite(lat) &&
    Number.isFinite(lon) &&
    Math.abs(lat) <= 90 &&
    Math.abs(lon) <= 180
  );
}

function processAircraftData(data) {
  const list = data && data.aircraft;
  // A reply without the list is a failure, not an empty sky: keep what is drawn.
  if (!Array.isArray(list)) throw new Error('update without an aircraft list');
  const seen = new Set();
  const query = trafficFilter.sourceQuery;

  for (const entry of list) {
    if (!entry) continue;
    const id = String(entry.unique_id);
    const icon = entry.icon;
    if (entryHidden(icon)) continue;
    if (query && !String(entry.source || '').toLowerCase().includes(query)) continue;
    // An entry the map cannot place is skipped alone; throwing here would stop every later marker.
    if (!isPlaceable(entry.lat, entry.lon)) continue;
    const lat = entry.lat;
    const lon = entry.lon;
    if (id === selectedAircraft && window.showTraces) showHistory(id);

    seen.add(id);
    const angle = NO_ROTATE_SET.has(icon) ? 0 : Number(entry.track) || 0;

    let marker = aircraftMarkers[id];
    if (marker) {
      marker.iconName = icon;
      marker.rotationAngle = angle;
      marker.setLatLng(lat, lon);
      const popup = aircraftPopups[id];
      if (popup) {
        if (typeof entry.popup === 'string' && entry.popup !== '' && popup.getContent() !== entry.popup)
          popup.setContent(entry.popup);
        popup.setLatLng([lat, lon]);
      }
      if (searchPopup && searchPopupId === id) {
        if (typeof entry.popup === 'string' && entry.popup !== '' && searchPopup.getContent() !== entry.popup)
          searchPopup.setContent(entry.popup);
        searchPopup.setLatLng([lat, lon]);
      }
    } else {
      aircraftMarkers[id] = markerLayer.createMarker(id, lat, lon, icon, angle);
    }
  }

  // Remembered view: the first update that shows any object goes to who waits for it.
  if (firstTrafficListeners.length > 0 && seen.size > 0) {
    const positions = [];
    for (const entry of list) if (entry && seen.has(String(entry.unique_id))) positions.push([entry.lat, entry.lon]);
    const listeners = firstTrafficListeners;
    firstTrafficListeners = [];
    for (const fn of listeners) fn(positions);
  }

  for (const id in aircraftMarkers) {
    if (seen.has(id)) continue;
    const popup = aircraftPopups[id];
    if (popup) {
      delete aircraftPopups[id];
      popup.close();
    }
    markerLayer.removeMarker(aircraftMarkers[id]);
    delete aircraftMarkers[id];
  }
  if (!map.hasLayer(markerLayer)) markerLayer.addTo(map);
  else markerLayer.redraw();
}

function onMarkerClick(id) {
  if (window.measuring && window.measureMode === 'dynamic') return; // the distance tool's click
  const marker = aircraftMarkers[id];
  if (!marker) return;
  if (window.showTraces) showHistory(id);
  let popup = aircraftPopups[id];
  if (!popup) {
    popup = newPopup({ autoClose: false, closeOnClick: false });
    aircraftPopups[id] = popup;
  }
  popup.setLatLng(marker.getLatLng()).openOn(map);
}

// Centres the map on a shown object (zooming in to 10, never out) and opens the result popup on
// it, closing the previous one. False when the object is not on the map.
function focusObject(id) {
  const marker = aircraftMarkers[id];
  if (!marker) return false;
  const old = searchPopup;
  searchPopup = null;
  if (old) old.close();
  const latlng = marker.getLatLng();
  // Without animation: the end of an animated move would undo a view set while it runs.
  map.setView(latlng, Math.max(map.getZoom(), 10), { animate: false });
  searchPopupId = id;
  searchPopup = newPopup({ autoClose: true, closeOnClick: true }).setLatLng(latlng);
  searchPopup.openOn(map);
  return true;
}
window.focusObject = focusObject;

async function updateAircraft() {
  if (aircraftRequestPending) return;
  aircraftRequestPending = true;
  try {
    let url = '/api/aircraft?source=' + encodeURIComponent(trafficFilter.sourceQuery);
    for (const id of openPopupIds()) url += '&popups=' + encodeURIComponent(id);
    const resp = await fetchWithTimeout(url, REQUEST_TIMEOUT_MS);
    if (!resp.ok) throw new Error('HTTP ' + resp.status);
    processAircraftData(await resp.json());
  } catch (err) {
    console.error('Aircraft fetch error:', err);
  } finally {
    aircraftRequestPending = false;
  }
}

function clearAllAircraft() {
  const popups = Object.values(aircraftPopups);
  for (const popup of popups) popup.close();
  aircraftPopups = Object.create(null);
}
window.clearAllAircraft = clearAllAircraft;

function socketIsOpen() {
  return aircraftSocket !== null && aircraftSocket.readyState === WebSocket.OPEN;
}

function scheduleReconnect() {
  if (socketReconnectTimer !== null) return;
  socketReconnectTimer = setTimeout(() => {
    socketReconnectTimer = null;
    connectAircraftSocket();
  }, SOCKET_RECONNECT_MS);
}

function connectAircraftSocket() {
  if (aircraftSocket !== null) return;
  const scheme = window.location.protocol === 'https:' ? 'wss' : 'ws';
  let ws;
  try {
    ws = new WebSocket(scheme + '://' + window.location.host + '/ws/aircraft');
  } catch (err) {
    console.error('Aircraft websocket error:', err);
    scheduleReconnect();
    return;
  }
  aircraftSocket = ws;
  lastSocketMessage = Date.now();
  ws.onopen = () => {
    if (ws === aircraftSocket) syncView();
  };
  ws.onmessage = (event) => {
    if (ws !== aircraftSocket) return;
    lastSocketMessage = Date.now();
    try {
      processAircraftData(JSON.parse(event.data));
    } catch (err) {
      console.error('Aircraft websocket parse error:', err);
    }
  };
  ws.onclose = () => {
    if (ws !== aircraftSocket) return;
    aircraftSocket = null;
    scheduleReconnect();
  };
  ws.onerror = () => {
    ws.close();
  };
}

function syncView() {
  if (socketIsOpen()) {
    aircraftSocket.send(JSON.stringify({ source: trafficFilter.sourceQuery, popups: openPopupIds() }));
  } else {
    updateAircraft();
  }
}
window.syncView = syncView;

function socketWatchdog() {
  const ws = aircraftSocket;
  if (ws === null) return;
  const silence = Date.now() - lastSocketMessage;
  if (
    (ws.readyState === WebSocket.CONNECTING && silence > SOCKET_OPENING_SILENCE_MS) ||
    silence > SOCKET_OPEN_SILENCE_MS
  ) {
    ws.close();
  }
}

// ---------------------------------------------------------------------------------------------
// Trace display

const ALTITUDE_SCALES = {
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

function altitudeFraction(scale, value) {
  const stops = scaleOf(scale).stops;
  const n = stops.length - 1;
  if (value <= stops[0]) return 0;
  for (let i = 1; i <= n; i++) {
    if (value < stops[i]) return (i - 1 + (value - stops[i - 1]) / (stops[i] - stops[i - 1])) / n;
  }
  return 1;
}

function altitudeColor(scale, value) {
  return 'hsl(' + Math.round(240 * (1 - altitudeFraction(scale, value))) + ', 90%, 45%)';
}

// Dots on one canvas of their own: new dots are painted over what is there, a full repaint
// happens only when the view changes or the trace is trimmed.
const TraceLayer = L.Layer.extend({
  initialize: function () {
    this._dots = [];
    this._canvas = null;
    this._origin = null;
    this._pixels = null; // what the canvas shows, kept here and blended into by the page itself
    this._rgb = new Map(); // colour text -> [r, g, b]
    this._probe = null; // a 2D context that turns colour texts into channels
  },

  onAdd: function (map) {
    const canvas = document.createElement('canvas');
    canvas.className = 'leaflet-zoom-hide';
    canvas.style.pointerEvents = 'none';
    canvas.style.position = 'absolute';
    this._canvas = canvas;
    map.getPanes().overlayPane.appendChild(canvas);
    map.on('moveend zoomend resize', this._repaint, this);
    this._repaint();
  },

  onRemove: function (map) {
    map.off('moveend zoomend resize', this._repaint, this);
    if (this._canvas) this._canvas.remove();
    this._canvas = null;
    this._pixels = null;
  },

  add: function (dots) {
    const from = this._dots.length;
    for (const d of dots) this._dots.push(d);
    if (this._map && this._canvas) this._paintFrom(from);
    return this;
  },

  keepNewest: function (max) {
    if (this._dots.length <= max * 1.1) return this;
    this._dots.splice(0, this._dots.length - max);
    if (this._map && this._canvas) this._repaint();
    return this;
  },

  count: function () {
    return this._dots.length;
  },

  clear: function () {
    this._dots = [];
    if (this._map && this._canvas) this._repaint();
    return this;
  },

  _repaint: function () {
    if (!this._map || !this._canvas) return;
    const size = this._map.getSize();
    const ratio = window.devicePixelRatio || 1;
    this._origin = this._map.containerPointToLayerPoint([0, 0]);
    L.DomUtil.setPosition(this._canvas, this._origin);
    const width = Math.max(1, Math.round(size.x * ratio));
    const height = Math.max(1, Math.round(size.y * ratio));
    this._canvas.style.width = size.x + 'px';
    this._canvas.style.height = size.y + 'px';
    this._ratio = ratio;
    // The whole picture is put anew below, so a canvas of the same size is kept as it is.
    if (this._pixels && this._pixels.width === width && this._pixels.height === height) {
      this._pixels.data.fill(0);
    } else {
      this._canvas.width = width;
      this._canvas.height = height;
      this._pixels = new ImageData(width, height);
    }
    this._paintFrom(0);
  },

  // The dots are blended into the kept pixels here and only the changed rectangle goes to the
  // canvas: a software canvas costs microseconds per drawing call and per filled circle, the
  // page's own blending a few nanoseconds per pixel.
  _paintFrom: function (index) {
    if (!this._origin || !this._pixels) return;
    const map = this._map;
    const ratio = this._ratio;
    const scale = map.options.crs.scale(map.getZoom());
    const pixelOrigin = map.getPixelOrigin();
    const offsetX = pixelOrigin.x + this._origin.x;
    const offsetY = pixelOrigin.y + this._origin.y;
    const { width, height, data } = this._pixels;
    const radius = 3 * ratio;
    const reach = Math.ceil(radius + 1);
    let minX = width;
    let minY = height;
    let maxX = -1;
    let maxY = -1;
    for (let i = index; i < this._dots.length; i++) {
      const dot = this._dots[i];
      const x = (mercatorX(dot[1]) * scale - offsetX) * ratio;
      const y = (mercatorY(dot[0]) * scale - offsetY) * ratio;
      const x0 = Math.max(0, Math.floor(x) - reach);
      const x1 = Math.min(width - 1, Math.floor(x) + reach);
      const y0 = Math.max(0, Math.floor(y) - reach);
      const y1 = Math.min(height - 1, Math.floor(y) + reach);
      if (x0 > x1 || y0 > y1) continue;
      const [r, g, b] = this._colour(dot[2]);
      for (let py = y0; py <= y1; py++) {
        for (let px = x0; px <= x1; px++) {
          const dx = px + 0.5 - x;
          const dy = py + 0.5 - y;
          // Coverage of the pixel by the circle's edge, as an anti-aliased fill gives it.
          const cover = Math.min(1, radius + 0.5 - Math.sqrt(dx * dx + dy * dy));
          if (cover <= 0) continue;
          const sa = 0.8 * cover;
          const o = (py * width + px) * 4;
          const da = data[o + 3] / 255;
          const a = sa + da * (1 - sa);
          const keep = (da * (1 - sa)) / a;
          data[o] = r * (sa / a) + data[o] * keep;
          data[o + 1] = g * (sa / a) + data[o + 1] * keep;
          data[o + 2] = b * (sa / a) + data[o + 2] * keep;
          data[o + 3] = a * 255;
        }
      }
      if (x0 < minX) minX = x0;
      if (y0 < minY) minY = y0;
      if (x1 > maxX) maxX = x1;
      if (y1 > maxY) maxY = y1;
    }
    const ctx = this._canvas.getContext('2d');
    if (index === 0) ctx.putImageData(this._pixels, 0, 0);
    else if (maxX >= minX) ctx.putImageData(this._pixels, 0, 0, minX, minY, maxX - minX + 1, maxY - minY + 1);
  },

  // The colour's channels, as the canvas reads the colour text.
  _colour: function (text) {
    let rgb = this._rgb.get(text);
    if (!rgb) {
      if (!this._probe) this._probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      const probe = this._probe;
      probe.clearRect(0, 0, 1, 1);
      probe.fillStyle = text;
      probe.fillRect(0, 0, 1, 1);
      rgb = Array.from(probe.getImageData(0, 0, 1, 1).data.subarray(0, 3));
      this._rgb.set(text, rgb);
    }
    return rgb;
  },
});

var traceLayer = new TraceLayer();
var trace = newTraceRecord();
var traceLegend = null;
var traceLegendShown = false;
var traceLegendScale = null;
var traceLegendUnit = null;
document.addEventListener('unitschange', () => {
  if (traceLegendShown && traceLegendScale) showTraceLegend(traceLegendScale);
});

function newTraceRecord() {
  return { id: null, source: null, last: 0, busy: false };
}

async function showHistory(id) {
  selectedAircraft = id;
  if (trace.id !== id || trace.source !== trafficFilter.sourceQuery) {
    clearTrace();
    trace.id = id;
    trace.source = trafficFilter.sourceQuery;
  }
  const record = trace;
  if (record.busy) return;
  record.busy = true;
  try {
    const url =
      '/api/track?id=' + encodeURIComponent(record.id) +
      '&source=' + encodeURIComponent(record.source) +
      '&since=' + String(record.last);
    const resp = await fetchWithTimeout(url, REQUEST_TIMEOUT_MS);
    if (!resp.ok) return;
    const data = await resp.json();
    if (record !== trace || !window.showTraces) return;
    if (typeof data.last === 'number') record.last = data.last;
    const scale = scaleOf(data.scale);
    showTraceLegend(scale);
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

function clearTrace() {
  if (typeof map !== 'undefined' && map && map.hasLayer && map.hasLayer(traceLayer)) map.removeLayer(traceLayer);
  traceLayer.clear();
  trace = newTraceRecord();
}
window.clearTrace = clearTrace;

function showTraceLegend(scale) {
  scale = scaleOf(scale);
  if (!traceLegend) {
    traceLegend = L.control({ position: 'bottomright' });
    traceLegend.onAdd = function () {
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
  if (!traceLegendShown) {
    traceLegend.addTo(map);
    traceLegendShown = true;
  }
  // Units choice: the legend is drawn again when the altitude unit changes.
  const units = window.pageUnits ? window.pageUnits.get().altitude : '';
  if (traceLegendScale === scale && traceLegendUnit === units) return;
  traceLegendScale = scale;
  traceLegendUnit = units;
  const text = window.pageUnits ? window.pageUnits.legend(scale) : scale;

  const box = traceLegend.getContainer();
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

function hideTraceLegend() {
  if (traceLegend && traceLegendShown) traceLegend.remove();
  traceLegendShown = false;
  traceLegendScale = null;
}
window.hideTraceLegend = hideTraceLegend;

// ---------------------------------------------------------------------------------------------
// Start

setInterval(socketWatchdog, SOCKET_WATCHDOG_MS);
setInterval(() => {
  if (!socketIsOpen()) updateAircraft();
}, POLL_INTERVAL);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible') return;
  updateAircraft();
  if (!socketIsOpen()) {
    if (socketReconnectTimer !== null) {
      clearTimeout(socketReconnectTimer);
      socketReconnectTimer = null;
    }
    connectAircraftSocket();
  }
});

connectAircraftSocket();
updateAircraft();
