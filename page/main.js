// Live traffic of the map page: the object markers and their popups, kept up to date from the
// server's stream (read by the stream worker where the browser has workers), with a poll while
// the stream is down.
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
var aircraftPopups = Object.create(null);
var trafficFilter = {
  adsb: true,
  flarm: true,
  uat: true,
  rid: true,
  groundstation: true,
  sourceQuery: '',
};
var selectedAircraft = null; // the object whose trace is shown
var firstTrafficListeners = []; // remembered view: called once with the first shown positions
// Ids of the objects last reported without a position fix: not on the map; the table marks them.
var unfixedObjects = new Set();
// The search's matches and the one shown; its result popup follows its object like the others.
var searchMatches = [];
var searchIndex = -1;
var searchPopup = null;
var searchPopupId = null;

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

// The JSON answer; an answer other than 2xx throws like a failed request.
async function fetchJson(url, timeoutMs, options) {
  const resp = await fetchWithTimeout(url, timeoutMs, options);
  if (!resp.ok) throw new Error('HTTP ' + resp.status);
  return resp.json();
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

// An open popup moves and refreshes with its object (`html`: the server's text, when it sent
// one). It pans the map into view only when it opens, which ends when its first text replaces
// "Loading..." (that text is taller, and would otherwise stand cut off at the map's edge): a map the
// user has moved away stays where the user put it.
function followObject(popup, html, lat, lon) {
  const autoPan = popup.options.autoPan;
  const hasText = typeof html === 'string' && html !== '';
  popup.options.autoPan = autoPan && hasText && !popup.filled;
  try {
    if (hasText && popup.getContent() !== html) popup.setContent(html);
    if (hasText) popup.filled = true;
    popup.setLatLng([lat, lon]);
  } finally {
    popup.options.autoPan = autoPan;
  }
}

// The popups open on an object follow it.
function followWithPopups(id, html, lat, lon) {
  if (aircraftPopups[id]) followObject(aircraftPopups[id], html, lat, lon);
  if (searchPopup && searchPopupId === id) followObject(searchPopup, html, lat, lon);
}

// Puts an object's marker on the map, or moves, turns and re-icons the one it has.
function placeMarker(id, lat, lon, icon, track, html) {
  const angle = NO_ROTATE_SET.has(icon) ? 0 : track;
  const marker = aircraftMarkers[id];
  if (marker) {
    marker.iconName = icon;
    marker.rotationAngle = angle;
    marker.setLatLng(lat, lon);
    followWithPopups(id, html, lat, lon);
  } else {
    aircraftMarkers[id] = markerLayer.createMarker(id, lat, lon, icon, angle);
  }
}

// Takes an object off the map, with its popup.
function removeObjectMarker(id) {
  const marker = aircraftMarkers[id];
  if (!marker) return;
  const popup = aircraftPopups[id];
  if (popup) {
    delete aircraftPopups[id];
    popup.close();
  }
  markerLayer.removeMarker(marker);
  delete aircraftMarkers[id];
}

// Remembered view: the first update that shows any object goes to who waits for it.
function tellFirstTraffic(positions) {
  const listeners = firstTrafficListeners;
  firstTrafficListeners = [];
  for (const fn of listeners) fn(positions);
}

function showMarkerLayer() {
  if (!map.hasLayer(markerLayer)) markerLayer.addTo(map);
  else markerLayer.redraw();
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

// A station whose receiver has no GNSS fix is reported at exactly 0, 0, and nothing else in its
// record tells it apart; a real object hardly ever sits on that exact point. Such a position is
// none to draw or to fit the view to.
function hasPositionFix(lat, lon) {
  return lat !== 0 || lon !== 0;
}

function processAircraftData(data) {
  const list = data && data.aircraft;
  // A reply without the list is a failure, not an empty sky: keep what is drawn.
  if (!Array.isArray(list)) throw new Error('update without an aircraft list');
  const seen = new Set();
  const unfixed = new Set();
  const query = trafficFilter.sourceQuery;

  for (const entry of list) {
    if (!entry) continue;
    const id = String(entry.unique_id);
    const icon = entry.icon;
    // An entry the map cannot place is skipped alone; throwing here would stop every later marker.
    if (!isPlaceable(entry.lat, entry.lon)) continue;
    if (!hasPositionFix(entry.lat, entry.lon)) {
      unfixed.add(id);
      continue;
    }
    if (entryHidden(icon)) continue;
    if (query && !String(entry.source || '').toLowerCase().includes(query)) continue;
    const lat = entry.lat;
    const lon = entry.lon;
    if (id === selectedAircraft && pageState.showTraces) showTrace(id);

    seen.add(id);
    placeMarker(id, lat, lon, icon, Number(entry.track) || 0, entry.popup);
  }

  if (firstTrafficListeners.length > 0 && seen.size > 0) {
    const positions = [];
    for (const entry of list) if (entry && seen.has(String(entry.unique_id))) positions.push([entry.lat, entry.lon]);
    tellFirstTraffic(positions);
  }

  unfixedObjects = unfixed;
  for (const id in aircraftMarkers) if (!seen.has(id)) removeObjectMarker(id);
  // The markers no longer match what the stream worker last said; its next update sets all.
  streamObjects.fullPass = true;
  showMarkerLayer();
}

// What the stream worker has said of each object, by its slot. Updates name only the objects
// that changed; `fullPass` asks for every marker to be set from here once (a new socket, or
// markers set from a fetched list).
var streamObjects = null;
function resetStreamObjects() {
  streamObjects = { ids: [], lat: [], lon: [], track: [], icon: [], match: [], iconNames: [], fullPass: true };
}
// The stream worker's updates and its time on them (for measurements).
var streamWorkerTally = { updates: 0, ms: 0 };
resetStreamObjects();

// Shows the object in `slot` as the stream last said, or takes it off the map where it has no
// position fix or the filters hide it. True when it is shown.
function showStreamObject(slot) {
  const s = streamObjects;
  const id = s.ids[slot];
  const icon = s.iconNames[s.icon[slot]];
  if (!hasPositionFix(s.lat[slot], s.lon[slot])) {
    unfixedObjects.add(id);
    removeObjectMarker(id);
    return false;
  }
  unfixedObjects.delete(id);
  if (entryHidden(icon) || !s.match[slot]) {
    removeObjectMarker(id);
    return false;
  }
  placeMarker(id, s.lat[slot], s.lon[slot], icon, s.track[slot]);
  return true;
}

// One update from the stream worker: objects that came, changed or left (see StreamWorker.js).
// Objects that did not change cost nothing here.
function applyStreamUpdate(u) {
  const s = streamObjects;
  const full = s.fullPass;
  s.fullPass = false;
  streamWorkerTally.updates++;
  streamWorkerTally.ms += u.took;
  for (const name of u.icons) s.iconNames.push(name);
  for (let i = 0; i < u.removed.length; i++) {
    const slot = u.removed[i];
    const id = s.ids[slot];
    s.ids[slot] = undefined;
    if (id !== undefined) unfixedObjects.delete(id);
    if (!full && id !== undefined) removeObjectMarker(id);
  }
  for (let i = 0; i < u.added.length; i += 2) s.ids[u.added[i]] = u.added[i + 1];
  for (let i = 0; i < u.changed.length; i++) {
    const slot = u.changed[i];
    s.lat[slot] = u.lat[i];
    s.lon[slot] = u.lon[i];
    s.track[slot] = u.track[i];
    s.icon[slot] = u.icon[i];
    s.match[slot] = u.match[i];
    if (!full) showStreamObject(slot);
  }
  if (full) {
    unfixedObjects = new Set();
    const shown = new Set();
    for (let slot = 0; slot < s.ids.length; slot++) if (s.ids[slot] !== undefined && showStreamObject(slot)) shown.add(s.ids[slot]);
    for (const id in aircraftMarkers) if (!shown.has(id)) removeObjectMarker(id);
  }
  for (let i = 0; i < u.popups.length; i += 2) {
    const slot = u.popups[i];
    const id = s.ids[slot];
    if (aircraftMarkers[id]) followWithPopups(id, u.popups[i + 1], s.lat[slot], s.lon[slot]);
  }
  if (selectedAircraft !== null && pageState.showTraces && aircraftMarkers[selectedAircraft]) showTrace(selectedAircraft);
  if (firstTrafficListeners.length > 0) {
    const positions = [];
    for (const id in aircraftMarkers) positions.push([aircraftMarkers[id].lat, aircraftMarkers[id].lon]);
    if (positions.length > 0) tellFirstTraffic(positions);
  }
  if (full || u.changed.length > 0 || u.removed.length > 0 || !map.hasLayer(markerLayer)) showMarkerLayer();
}

function onMarkerClick(id) {
  if (pageState.measuring && pageState.measureMode === 'dynamic') return; // the distance tool's click
  const marker = aircraftMarkers[id];
  if (!marker) return;
  if (pageState.showTraces) showTrace(id);
  let popup = aircraftPopups[id];
  if (!popup) {
    popup = newPopup({ autoClose: false, closeOnClick: false });
    aircraftPopups[id] = popup;
  }
  popup.setLatLng(marker.getLatLng()).openOn(map);
}

// Forgotten before it closes: closing tells the server which popups are open, and this one no
// longer is.
function closeResultPopup() {
  const old = searchPopup;
  searchPopup = null;
  if (old) old.close();
}

// Centres the map on a shown object (zooming in to 10, never out) and opens the result popup on
// it, closing the previous one. False when the object is not on the map.
function focusObject(id) {
  const marker = aircraftMarkers[id];
  if (!marker) return false;
  closeResultPopup();
  const latlng = marker.getLatLng();
  // Without animation: the end of an animated move would undo a view set while it runs.
  map.setView(latlng, Math.max(map.getZoom(), 10), { animate: false });
  searchPopupId = id;
  searchPopup = newPopup({ autoClose: true, closeOnClick: true }).setLatLng(latlng);
  searchPopup.openOn(map);
  return true;
}

async function updateAircraft() {
  if (aircraftRequestPending) return;
  aircraftRequestPending = true;
  try {
    let url = '/api/aircraft?source=' + encodeURIComponent(trafficFilter.sourceQuery);
    for (const id of openPopupIds()) url += '&popups=' + encodeURIComponent(id);
    processAircraftData(await fetchJson(url, REQUEST_TIMEOUT_MS));
  } catch (err) {
    console.error('Aircraft fetch error:', err);
  } finally {
    aircraftRequestPending = false;
  }
}

// Closes and forgets every object popup; the search's result popup stays.
function closeObjectPopups() {
  const popups = Object.values(aircraftPopups);
  for (const popup of popups) popup.close();
  aircraftPopups = Object.create(null);
}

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
  const url = scheme + '://' + window.location.host + '/ws/aircraft';
  let ws;
  try {
    // Read by the stream worker where there is one, by this thread otherwise.
    ws = StreamWorkerSocket.open(url);
    if (ws) resetStreamObjects();
    else ws = new WebSocket(url);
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
      if (event.update) applyStreamUpdate(event.update);
      else if (event.error) throw new Error(event.error);
      else processAircraftData(JSON.parse(event.data));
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
