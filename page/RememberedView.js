// Opens the page as it was left: centre, zoom, map style, filters, units and the traffic table,
// kept in the browser's local storage. ?lat=..&lon=..&zoom=.. in the address wins over the
// remembered place, so a link shows a place. With nothing remembered and no place in the
// address, the map moves to where most of the traffic is once the first update shows any.

import { pageState } from './PageState.js';

export function mountRememberedView() {
  const { map } = pageState;
  const STORAGE_KEY = 'tarvelo.view';
  const FIT_MAX_ZOOM = 10;
  const TYPE_SWITCHES = ['cb1', 'cb2', 'cb3', 'cb4', 'cb5'];
  // The first view shows the central 95 % of the positions on each axis, of those not far off
  // the rest: one station on another continent would otherwise shrink the traffic to a speck.
  const FIT_SHARE = 0.95;
  // Far off: more than this many median deviations from the median...
  const FAR_DEVIATIONS = 6;
  // ...where a deviation counts as at least this many degrees, so that traffic bunched at one
  // airfield keeps its neighbours a few tens of kilometres out (zoom 10 shows them anyway).
  const MIN_DEVIATION_DEG = 0.1;

  // Of sorted numbers, by linear interpolation between the nearest ranks.
  function quantile(sorted, q) {
    const at = (sorted.length - 1) * q;
    const below = Math.floor(at);
    const above = Math.min(below + 1, sorted.length - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - below);
  }

  // [low, high] of one axis where most of the values lie. The median and the median deviation
  // stand for the bulk even when a few values are far out (two close objects and one far away
  // give the two); the values left are then trimmed to their central share, by whole values, so
  // that an object is in the view or out of it, never cut off at its edge (fewer than 40 lose none).
  function bulkRange(values) {
    const sorted = values.slice().sort((a, b) => a - b);
    const median = quantile(sorted, 0.5);
    const deviations = sorted.map((v) => Math.abs(v - median)).sort((a, b) => a - b);
    const reach = FAR_DEVIATIONS * Math.max(quantile(deviations, 0.5), MIN_DEVIATION_DEG);
    // Never empty: half of the values lie within one median deviation.
    const near = sorted.filter((v) => Math.abs(v - median) <= reach);
    const cut = Math.floor((near.length * (1 - FIT_SHARE)) / 2);
    return [near[cut], near[near.length - 1 - cut]];
  }

  // The bounds of where most of the [lat, lon] positions are.
  function bulkBounds(positions) {
    const [south, north] = bulkRange(positions.map((p) => p[0]));
    const [west, east] = bulkRange(positions.map((p) => p[1]));
    return L.latLngBounds([south, west], [north, east]);
  }
  pageState.firstViewBounds = bulkBounds;

  function readStored() {
    try {
      const value = JSON.parse(window.localStorage.getItem(STORAGE_KEY));
      return value && typeof value === 'object' ? value : null;
    } catch (err) {
      return null; // storage refused (private mode) or not ours
    }
  }

  function finite(text) {
    if (text === null || text.trim() === '') return null;
    const n = Number(text);
    return Number.isFinite(n) ? n : null;
  }

  function placeInAddress() {
    const params = new URLSearchParams(window.location.search);
    const lat = finite(params.get('lat'));
    const lon = finite(params.get('lon'));
    const zoom = finite(params.get('zoom'));
    const centre = lat !== null && lon !== null && Math.abs(lat) <= 90 && Math.abs(lon) <= 180 ? [lat, lon] : null;
    if (!centre && zoom === null) return null;
    return { centre, zoom };
  }

  // Sets a control as its user would, so the control does what it does on a click.
  function setChecked(id, checked) {
    const box = document.getElementById(id);
    if (!box || typeof checked !== 'boolean' || box.checked === checked) return;
    box.checked = checked;
    box.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function setText(id, value) {
    const input = document.getElementById(id);
    if (!input || typeof value !== 'string' || input.value === value) return;
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  function current() {
    const centre = map.getCenter();
    const filters = {};
    for (const id of TYPE_SWITCHES) {
      const box = document.getElementById(id);
      if (box) filters[id] = box.checked;
    }
    const source = document.getElementById('source-filter-input');
    const style = document.getElementById('map-style-checkbox');
    return {
      lat: centre.lat,
      lon: centre.lng,
      zoom: map.getZoom(),
      osm: style ? style.checked : false,
      filters,
      source: source ? source.value : '',
      units: pageState.units ? pageState.units.chosen() : {},
      table: pageState.trafficTable ? pageState.trafficTable.isOpen() : false,
    };
  }

  let restoring = true;
  function save() {
    if (restoring) return;
    try {
      window.localStorage.setItem(STORAGE_KEY, JSON.stringify(current()));
    } catch (err) {
      // Nowhere to keep it: the page still works, it just opens at the default next time.
    }
  }

  const stored = readStored();
  const address = placeInAddress();
  if (stored) {
    setChecked('map-style-checkbox', stored.osm);
    if (stored.filters && typeof stored.filters === 'object')
      for (const id of TYPE_SWITCHES) setChecked(id, stored.filters[id]);
    setText('source-filter-input', stored.source);
    if (pageState.units && stored.units && typeof stored.units === 'object') pageState.units.set(stored.units);
    if (pageState.trafficTable && stored.table === true) pageState.trafficTable.setOpen(true);
  }
  const storedCentre =
    stored && Number.isFinite(stored.lat) && Number.isFinite(stored.lon) ? [stored.lat, stored.lon] : null;
  const storedZoom = stored && Number.isFinite(stored.zoom) ? stored.zoom : null;
  const centre = (address && address.centre) || storedCentre;
  const zoom = address && address.zoom !== null ? address.zoom : storedZoom;
  if (centre || zoom !== null) {
    map.setView(centre || map.getCenter(), zoom !== null ? zoom : map.getZoom(), { animate: false });
  } else {
    // First visit: once traffic shows, bring where most of it is into view, unless the map was
    // moved first.
    let moved = false;
    const onMove = () => (moved = true);
    map.on('movestart zoomstart', onMove);
    const unsubscribe = pageState.subscribe('firstTraffic', (positions) => {
      unsubscribe();
      map.off('movestart zoomstart', onMove);
      if (moved || positions.length === 0) return;
      map.fitBounds(bulkBounds(positions).pad(0.1), { maxZoom: FIT_MAX_ZOOM, animate: false });
    });
  }
  restoring = false;
  // A place opened from a link is where the user now is.
  if (address) save();

  map.on('moveend', save);
  document.addEventListener('change', save, true);
  document.addEventListener('input', save, true);
  pageState.subscribe('units', save);
  pageState.subscribe('trafficTable', save);
}
