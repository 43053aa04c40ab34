// Links that reopen what the user saw. The address carries the view's state as parameters (the
// table below, one line each); the page reads them once it has started, over what the browser
// remembered, and writes them back with history.replaceState as the user changes the view, so the
// address bar always holds a link to what is on the screen. A parameter at its default is left out.

import { pageState } from './PageState.js';
import { TYPE_SWITCHES } from './TrafficTypeFilters.js';

const COORD_DIGITS = 5;
const TYPE_FIELDS = TYPE_SWITCHES.map(([, , field]) => field);

// '1', 'true', 'on', 'yes' and '0', 'false', 'off', 'no'; anything else is no value.
function flag(text) {
  const t = String(text).trim().toLowerCase();
  if (['1', 'true', 'on', 'yes'].includes(t)) return true;
  if (['0', 'false', 'off', 'no'].includes(t)) return false;
  return null;
}

function setChecked(id, checked) {
  const box = document.getElementById(id);
  if (!box || box.checked === checked) return;
  box.checked = checked;
  box.dispatchEvent(new Event('change', { bubbles: true }));
}

// The object whose popup was opened last, or the one a link still waits for.
function selectedObject() {
  const open = pageState.openPopupIds ? pageState.openPopupIds() : [];
  if (open.length > 0) return open[open.length - 1];
  return pageState.awaitedObject;
}

function showSelected(id) {
  const marker = pageState.aircraftMarkers[id];
  if (!marker) return false;
  pageState.map.setView(marker.getLatLng(), Math.max(pageState.map.getZoom(), 10), { animate: false });
  return pageState.openObjectPopup(id);
}

// name: the parameter; read(text): applies it to the page; write(): its text now, null at the
// default. lat, lon and zoom are read by the remembered view (RememberedView.js) and only written
// here.
export const PAGE_LINK_PARAMS = [
  { name: 'lat', write: () => pageState.map.getCenter().lat.toFixed(COORD_DIGITS) },
  { name: 'lon', write: () => pageState.map.getCenter().lng.toFixed(COORD_DIGITS) },
  { name: 'zoom', write: () => String(pageState.map.getZoom()) },
  {
    name: 'select',
    read: (id) => {
      if (id === '' || showSelected(id)) return;
      pageState.awaitedObject = id;
    },
    write: selectedObject,
  },
  {
    // The traffic types switched off, by name: hide=flarm,rid
    name: 'hide',
    read: (text) => {
      const hidden = new Set(text.split(',').map((t) => t.trim().toLowerCase()));
      for (const [id, , field] of TYPE_SWITCHES) setChecked(id, !hidden.has(field));
    },
    write: () => TYPE_FIELDS.filter((field) => !pageState.trafficFilter[field]).join(',') || null,
  },
  {
    name: 'table',
    read: (text) => {
      const open = flag(text);
      if (open !== null && pageState.trafficTable) pageState.trafficTable.setOpen(open);
    },
    write: () => (pageState.trafficTable && pageState.trafficTable.isOpen() ? '1' : null),
  },
  {
    // For this visit: the choice in the menu stays as the user made it.
    name: 'night',
    read: (text) => {
      const night = flag(text);
      if (night !== null && pageState.nightView) pageState.nightView.show(night);
    },
    write: () => (pageState.nightView && pageState.night !== pageState.nightView.systemPrefersDark() ? (pageState.night ? '1' : '0') : null),
  },
  {
    name: 'base',
    read: (name) => pageState.setBaseLayer && pageState.setBaseLayer(name),
    write: () => (pageState.baseLayer === 'gray' ? null : pageState.baseLayer),
  },
  { name: 'labels', read: (t) => flag(t) !== null && pageState.setSwitch('labels', flag(t)), write: () => (pageState.labels ? '1' : null) },
  { name: 'rings', read: (t) => flag(t) !== null && pageState.setSwitch('rings', flag(t)), write: () => (pageState.rings ? '1' : null) },
];

// The topics after which the address is written again; controls' own changes come as DOM events.
const TOPICS = ['trafficTable', 'night', 'labels', 'rings', 'baseLayer'];

export function mountPageLinks() {
  const { map } = pageState;
  const given = new URLSearchParams(window.location.search);
  for (const param of PAGE_LINK_PARAMS) {
    if (param.read && given.has(param.name)) param.read(given.get(param.name));
  }

  pageState.subscribe('awaitedObject', (id) => {
    if (id !== pageState.awaitedObject) return;
    pageState.awaitedObject = null;
    showSelected(id);
  });

  // At once, not later: a reload right after a change must find the change in the address. Only
  // a changed address is written.
  function writeAddress() {
    const params = new URLSearchParams(window.location.search);
    for (const param of PAGE_LINK_PARAMS) {
      const value = param.write();
      if (value === null || value === undefined) params.delete(param.name);
      else params.set(param.name, value);
    }
    const query = params.toString();
    const url = window.location.pathname + (query ? '?' + query : '') + window.location.hash;
    if (url !== window.location.pathname + window.location.search + window.location.hash) history.replaceState(history.state, '', url);
  }
  pageState.writeAddress = writeAddress;

  map.on('moveend zoomend popupopen popupclose', writeAddress);
  // After the control's own listeners have acted on the change.
  document.addEventListener('change', writeAddress);
  for (const topic of TOPICS) pageState.subscribe(topic, writeAddress);
  writeAddress();
}
