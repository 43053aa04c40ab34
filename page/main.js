// Live traffic of the map page, and the page's start: the object markers and their popups, kept up
// to date from the server's stream (read by the stream worker where the browser has workers),
// with a poll while the stream is down. The page's entry module: it makes the map and its base
// layers, mounts the controls in their order (each appends its content to its menu section,
// so this is also the order inside every section; the menu shell comes first because all others
// mount into it) and then starts the poll, the watchdog and the socket. What the controls share
// lives on pageState (PageState.js).

import { pageState } from './PageState.js';
import { pageConfig } from './PageConfig.js';
import { REQUEST_TIMEOUT_MS, fetchJson } from './ServerRequests.js';
import { ICON_FILTER_FIELD, NO_ROTATE_SET, iconUrl, iconSize } from './IconKeys.js';
import { CanvasMarkerLayer } from './CanvasMarkerLayer.js';
import { StreamWorkerSocket } from './StreamWorkerSocket.js';
import { showTrace } from './TraceDisplay.js';
import { createBaseMap, startBaseLayers } from './BaseMap.js';
import { mountHamburgerMenuShell } from './HamburgerMenuShell.js';
import { mountMapStyleSwitch } from './MapStyleSwitch.js';
import { mountTrafficTypeFilters } from './TrafficTypeFilters.js';
import { mountSourceFilterControl } from './SourceFilterControl.js';
import { mountShowTracesCheckbox } from './ShowTracesCheckbox.js';
import { mountSaveLogCheckbox } from './SaveLogCheckbox.js';
import { mountLogViewerButtons } from './LogViewerButtons.js';
import { mountMeasureDistanceButton } from './MeasureDistanceButton.js';
import { mountMeasureModeToggle } from './MeasureModeToggle.js';
import { mountClosePopupsButton } from './ClosePopupsButton.js';
import { mountConnectionSection } from './ConnectionSection.js';
import { mountAppInfoControl } from './AppInfoControl.js';
import { mountQuitAppButton } from './QuitAppButton.js';
import { mountSearchPopupControl } from './SearchPopupControl.js';
import { mountUnitsChoice } from './UnitsChoice.js';
import { mountTrafficTable } from './TrafficTable.js';
import { mountRememberedView } from './RememberedView.js';
import { mountAlertBanner } from './AlertBanner.js';
import { mountAlertsPanel } from './AlertsPanel.js';
import { mountAlertSoundSwitch } from './AlertSoundSwitch.js';
import { mountAlertRuleEditor } from './AlertRuleEditor.js';
import { mountObjectLabels } from './ObjectLabels.js';
import { mountRangeRings } from './RangeRings.js';
import { mountCoverageOutline } from './CoverageOutline.js';
import { mountResponsiveStyle } from './ResponsiveStyle.js';
import { mountNightView } from './NightView.js';
import { mountPageKeys } from './PageKeys.js';
import { mountPageLinks } from './PageLinks.js';
import { mountHistoryPanel } from './HistoryPanel.js';
import { mountExportLinks, trackExportHtml } from './ExportLinks.js';

const POLL_INTERVAL = pageConfig.pollInterval; // the server's stream cadence and our fallback poll
const SOCKET_RECONNECT_MS = 2000;
const SOCKET_WATCHDOG_MS = 1000;
const SOCKET_OPENING_SILENCE_MS = 5000;
const SOCKET_OPEN_SILENCE_MS = Math.max(10000, 5 * POLL_INTERVAL);

const baseMap = createBaseMap();
const { map, grayLayer, osmLayer } = baseMap;
const { aircraftMarkers, trafficFilter } = pageState;

// The link to the server: the live socket (open or opening), the reconnect that waits, when the
// socket last spoke, whether a fetch of the list is under way; what the stream worker has said of
// each object, by its slot, and the worker's updates and its time on them (for measurements).
// Updates name only the objects that changed; `objects.fullPass` asks for every marker to be set
// from there once (a new socket, or markers set from a fetched list).
const liveStream = {
  socket: null,
  reconnectTimer: null,
  lastMessage: 0,
  requestPending: false,
  objects: null,
  tally: { updates: 0, ms: 0 },
  // The stream worker's stream is cut to the map's bounds once the whole world lists this many
  // objects, and watched whole again below half as many: a few hundred objects cost less than
  // a new view on every pan.
  boundsFrom: 2000,
  boundsWanted: false,
  boundsSent: false, // the server knows the map's bounds and sends only the objects inside them
  pendingFocus: null, // an object to centre on once the stream brings it
};

// A quarter of the view on each side: a short pan shows objects that are already there.
const BOUNDS_MARGIN = 0.25;

// The part of the map the stream is asked for, [south, west, north, east], or null for all of it:
// until the first traffic has placed the map (with nothing remembered the map moves to the
// traffic, wherever it is), the page watches the whole world; so does a page that reads the
// stream on its own thread.
function streamBounds() {
  if (!liveStream.boundsWanted || pageState.hasSubscribers('firstTraffic')) return null;
  if (!(liveStream.socket instanceof StreamWorkerSocket)) return null;
  return mapBounds();
}

function mapBounds() {
  const b = map.getBounds().pad(BOUNDS_MARGIN);
  return [b.getSouth(), b.getWest(), b.getNorth(), b.getEast()];
}

// After each update: whether the stream should be cut to the map, and the server told so.
function followStreamSize(listed) {
  if (typeof listed === 'number') {
    liveStream.boundsWanted = liveStream.boundsWanted ? listed >= liveStream.boundsFrom / 2 : listed >= liveStream.boundsFrom;
  }
  if (socketIsOpen() && (streamBounds() !== null) !== liveStream.boundsSent) syncView();
}

// The objects kept in the stream wherever they are: the one whose trace is shown, the search's
// result and the object the page waits for to centre on.
function keptIds() {
  const ids = [pageState.selectedAircraft, pageState.searchPopup ? pageState.searchPopupId : null, liveStream.pendingFocus];
  return ids.filter((id) => id !== null && id !== undefined).map(String);
}

// Every object marker is painted on this one layer; it joins the map with the first update.
const markerLayer = new CanvasMarkerLayer(iconUrl, iconSize);
markerLayer.on('click', (e) => onMarkerClick(e.layer.id));

function openPopupIds() {
  const ids = [];
  for (const id in pageState.aircraftPopups) {
    if (pageState.aircraftPopups[id].isOpen()) ids.push(id);
  }
  const { searchPopup, searchPopupId } = pageState;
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
// one, below which the links to export its track are added). It pans the map into view only when it opens, which ends when its first text replaces
// "Loading..." (that text is taller, and would otherwise stand cut off at the map's edge): a map the
// user has moved away stays where the user put it.
function followObject(popup, id, html, lat, lon) {
  const autoPan = popup.options.autoPan;
  const hasText = typeof html === 'string' && html !== '';
  popup.options.autoPan = autoPan && hasText && !popup.filled;
  try {
    const content = hasText ? html + trackExportHtml(id) : '';
    if (hasText && popup.getContent() !== content) popup.setContent(content);
    if (hasText) popup.filled = true;
    popup.setLatLng([lat, lon]);
  } finally {
    popup.options.autoPan = autoPan;
  }
}

// The popups open on an object follow it.
function followWithPopups(id, html, lat, lon) {
  if (pageState.aircraftPopups[id]) followObject(pageState.aircraftPopups[id], id, html, lat, lon);
  if (pageState.searchPopup && pageState.searchPopupId === id) followObject(pageState.searchPopup, id, html, lat, lon);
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
    // Once the update that brought it is drawn.
    if (id === pageState.awaitedObject) queueMicrotask(() => pageState.publish('awaitedObject', id));
  }
}

// Takes an object off the map, with its popup.
function removeObjectMarker(id) {
  const marker = aircraftMarkers[id];
  if (!marker) return;
  const popup = pageState.aircraftPopups[id];
  if (popup) {
    delete pageState.aircraftPopups[id];
    popup.close();
  }
  markerLayer.removeMarker(marker);
  delete aircraftMarkers[id];
}

// Publishes 'markers': what follows the markers (their labels) repaints with them.
function showMarkerLayer() {
  if (!map.hasLayer(markerLayer)) markerLayer.addTo(map);
  else markerLayer.redraw();
  pageState.publish('markers');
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
    if (id === pageState.selectedAircraft && pageState.showTraces) showTrace(id);

    seen.add(id);
    placeMarker(id, lat, lon, icon, Number(entry.track) || 0, entry.popup);
  }

  // The remembered view waits for the first update that shows any object.
  if (pageState.hasSubscribers('firstTraffic') && seen.size > 0) {
    const positions = [];
    for (const entry of list) if (entry && seen.has(String(entry.unique_id))) positions.push([entry.lat, entry.lon]);
    pageState.publish('firstTraffic', positions);
  }

  pageState.unfixedObjects = unfixed;
  for (const id in aircraftMarkers) if (!seen.has(id)) removeObjectMarker(id);
  // The markers no longer match what the stream worker last said; its next update sets all.
  liveStream.objects.fullPass = true;
  showMarkerLayer();
}

function resetStreamObjects() {
  liveStream.objects = { ids: [], lat: [], lon: [], track: [], icon: [], match: [], iconNames: [], fullPass: true };
}
resetStreamObjects();

// Shows the object in `slot` as the stream last said, or takes it off the map where it has no
// position fix or the filters hide it. True when it is shown.
function showStreamObject(slot) {
  const s = liveStream.objects;
  const id = s.ids[slot];
  const icon = s.iconNames[s.icon[slot]];
  if (!hasPositionFix(s.lat[slot], s.lon[slot])) {
    pageState.unfixedObjects.add(id);
    removeObjectMarker(id);
    return false;
  }
  pageState.unfixedObjects.delete(id);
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
  const s = liveStream.objects;
  const full = s.fullPass;
  s.fullPass = false;
  liveStream.tally.updates++;
  liveStream.tally.ms += u.took;
  liveStream.tally.form = u.form;
  for (const name of u.icons) s.iconNames.push(name);
  for (let i = 0; i < u.removed.length; i++) {
    const slot = u.removed[i];
    const id = s.ids[slot];
    s.ids[slot] = undefined;
    if (id !== undefined) pageState.unfixedObjects.delete(id);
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
    pageState.unfixedObjects = new Set();
    const shown = new Set();
    for (let slot = 0; slot < s.ids.length; slot++) if (s.ids[slot] !== undefined && showStreamObject(slot)) shown.add(s.ids[slot]);
    for (const id in aircraftMarkers) if (!shown.has(id)) removeObjectMarker(id);
  }
  for (let i = 0; i < u.popups.length; i += 2) {
    const slot = u.popups[i];
    const id = s.ids[slot];
    if (aircraftMarkers[id]) followWithPopups(id, u.popups[i + 1], s.lat[slot], s.lon[slot]);
  }
  const selected = pageState.selectedAircraft;
  if (selected !== null && pageState.showTraces && aircraftMarkers[selected]) showTrace(selected);
  if (pageState.hasSubscribers('firstTraffic')) {
    const positions = [];
    for (const id in aircraftMarkers) positions.push([aircraftMarkers[id].lat, aircraftMarkers[id].lon]);
    if (positions.length > 0) pageState.publish('firstTraffic', positions);
  }
  if (liveStream.pendingFocus !== null && aircraftMarkers[liveStream.pendingFocus]) focusObject(liveStream.pendingFocus);
  followStreamSize(u.listed);
  if (full || u.changed.length > 0 || u.removed.length > 0 || !map.hasLayer(markerLayer)) showMarkerLayer();
}

function onMarkerClick(id) {
  if (pageState.measuring && pageState.measureMode === 'dynamic') return; // the distance tool's click
  openObjectPopup(id);
}

// The object's own popup, as a click opens it; false when the object is not on the map.
function openObjectPopup(id) {
  const marker = aircraftMarkers[id];
  if (!marker) return false;
  if (pageState.showTraces) showTrace(id);
  let popup = pageState.aircraftPopups[id];
  if (!popup) {
    popup = newPopup({ autoClose: false, closeOnClick: false });
    pageState.aircraftPopups[id] = popup;
  }
  popup.setLatLng(marker.getLatLng()).openOn(map);
  return true;
}

// Forgotten before it closes: closing tells the server which popups are open, and this one no
// longer is.
function closeResultPopup() {
  const old = pageState.searchPopup;
  pageState.searchPopup = null;
  if (old) old.close();
}

// Centres the map on a shown object (zooming in to 10, never out) and opens the result popup on
// it, closing the previous one. False when the object is not on the map.
function focusObject(id) {
  const marker = aircraftMarkers[id];
  if (!marker) {
    // Outside the bounds the stream is cut to: asked for, and centred on once it comes.
    if (!liveStream.boundsSent) return false;
    liveStream.pendingFocus = id;
    syncView();
    return true;
  }
  liveStream.pendingFocus = null;
  closeResultPopup();
  const latlng = marker.getLatLng();
  // Without animation: the end of an animated move would undo a view set while it runs.
  map.setView(latlng, Math.max(map.getZoom(), 10), { animate: false });
  pageState.searchPopupId = id;
  pageState.searchPopup = newPopup({ autoClose: true, closeOnClick: true }).setLatLng(latlng);
  pageState.searchPopup.openOn(map);
  return true;
}

async function updateAircraft() {
  if (liveStream.requestPending) return;
  liveStream.requestPending = true;
  try {
    let url = '/api/aircraft?source=' + encodeURIComponent(trafficFilter.sourceQuery);
    for (const id of openPopupIds()) url += '&popups=' + encodeURIComponent(id);
    processAircraftData(await fetchJson(url, REQUEST_TIMEOUT_MS));
  } catch (err) {
    console.error('Aircraft fetch error:', err);
  } finally {
    liveStream.requestPending = false;
  }
}

// Closes and forgets every object popup; the search's result popup stays.
function closeObjectPopups() {
  const popups = Object.values(pageState.aircraftPopups);
  for (const popup of popups) popup.close();
  pageState.aircraftPopups = Object.create(null);
}

function socketIsOpen() {
  return liveStream.socket !== null && liveStream.socket.readyState === WebSocket.OPEN;
}

function scheduleReconnect() {
  if (liveStream.reconnectTimer !== null) return;
  liveStream.reconnectTimer = setTimeout(() => {
    liveStream.reconnectTimer = null;
    connectAircraftSocket();
  }, SOCKET_RECONNECT_MS);
}

function connectAircraftSocket() {
  if (liveStream.socket !== null) return;
  const scheme = window.location.protocol === 'https:' ? 'wss' : 'ws';
  const url = scheme + '://' + window.location.host + '/ws/aircraft';
  let ws;
  try {
    // Read by the stream worker where there is one, by this thread otherwise. A page that
    // watched its map's bounds asks for them from the first snapshot.
    const bounds = liveStream.boundsWanted && !pageState.hasSubscribers('firstTraffic') ? mapBounds() : null;
    ws = StreamWorkerSocket.open(bounds ? url + '?bounds=' + bounds.map((v) => v.toFixed(5)).join(',') : url);
    if (ws) resetStreamObjects();
    else ws = new WebSocket(url);
  } catch (err) {
    console.error('Aircraft websocket error:', err);
    scheduleReconnect();
    return;
  }
  liveStream.socket = ws;
  liveStream.boundsSent = false;
  liveStream.lastMessage = Date.now();
  ws.onopen = () => {
    if (ws === liveStream.socket) syncView();
  };
  ws.onmessage = (event) => {
    if (ws !== liveStream.socket) return;
    liveStream.lastMessage = Date.now();
    try {
      if (event.update) applyStreamUpdate(event.update);
      else if (event.error) throw new Error(event.error);
      else processAircraftData(JSON.parse(event.data));
    } catch (err) {
      console.error('Aircraft websocket parse error:', err);
    }
  };
  ws.onclose = () => {
    if (ws !== liveStream.socket) return;
    liveStream.socket = null;
    scheduleReconnect();
  };
  ws.onerror = () => {
    ws.close();
  };
}

function syncView() {
  if (socketIsOpen()) {
    const view = { source: trafficFilter.sourceQuery, popups: openPopupIds() };
    const bounds = streamBounds();
    if (bounds) Object.assign(view, { bounds, kept: keptIds() });
    liveStream.boundsSent = bounds !== null;
    liveStream.socket.send(JSON.stringify(view));
  } else {
    updateAircraft();
  }
}

function socketWatchdog() {
  const ws = liveStream.socket;
  if (ws === null) return;
  const silence = Date.now() - liveStream.lastMessage;
  if (
    (ws.readyState === WebSocket.CONNECTING && silence > SOCKET_OPENING_SILENCE_MS) ||
    silence > SOCKET_OPEN_SILENCE_MS
  ) {
    ws.close();
  }
}

// ---------------------------------------------------------------------------------------------
// Start

Object.assign(pageState, {
  map,
  grayLayer,
  osmLayer,
  markerLayer,
  liveStream,
  focusObject,
  openObjectPopup,
  closeResultPopup,
  closeObjectPopups,
  openPopupIds,
  syncView,
  updateAircraft,
  socketIsOpen,
  processAircraftData,
});
startBaseLayers(baseMap);
// The one way into the page from outside it: the browser's console and the browser tests.
window.pageState = pageState;

// The controls, in the order of addition; the local page alone gets the log switches and viewers,
// the connection list and the alert rule editor.
const local = pageConfig.local;
mountResponsiveStyle();
mountHamburgerMenuShell();
mountMapStyleSwitch();
mountTrafficTypeFilters();
mountSourceFilterControl();
mountShowTracesCheckbox();
if (local) mountSaveLogCheckbox();
if (local) mountLogViewerButtons();
mountMeasureDistanceButton();
mountMeasureModeToggle();
mountClosePopupsButton();
mountExportLinks();
mountHistoryPanel();
if (local) mountConnectionSection();
mountAppInfoControl(pageConfig.appVersion, pageConfig.contributors);
mountQuitAppButton();
mountSearchPopupControl();
mountUnitsChoice();
mountObjectLabels();
mountRangeRings();
mountCoverageOutline();
mountTrafficTable();
mountNightView();
mountPageKeys();
mountRememberedView();
// After the remembered view: what a link asks for wins over what was remembered.
mountPageLinks();
// The alert controls: banner first, since it feeds the panel.
mountAlertBanner();
mountAlertsPanel();
mountAlertSoundSwitch();
if (local) mountAlertRuleEditor();

setInterval(socketWatchdog, SOCKET_WATCHDOG_MS);
// A page whose stream is cut to its map tells the server where the map went.
map.on('moveend', () => {
  if (socketIsOpen() && (liveStream.boundsSent || streamBounds() !== null)) syncView();
});
setInterval(() => {
  if (!socketIsOpen()) updateAircraft();
}, POLL_INTERVAL);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible') return;
  updateAircraft();
  if (!socketIsOpen()) {
    if (liveStream.reconnectTimer !== null) {
      clearTimeout(liveStream.reconnectTimer);
      liveStream.reconnectTimer = null;
    }
    connectAircraftSocket();
  }
});

connectAircraftSocket();
updateAircraft();
