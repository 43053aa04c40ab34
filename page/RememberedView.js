// Opens the page as it was left: centre, zoom, map style, filters, units and the traffic table,
// kept in the browser's local storage. ?lat=..&lon=..&zoom=.. in the address wins over the
// remembered place, so a link shows a place. With nothing remembered and no place in the
// address, the map moves to the traffic once the first update shows any.
(function mountRememberedView() {
  const STORAGE_KEY = 'tarvelo.view';
  const FIT_MAX_ZOOM = 10;
  const TYPE_SWITCHES = ['cb1', 'cb2', 'cb3', 'cb4', 'cb5'];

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
    // First visit: once traffic shows, bring all of it into view, unless the map was moved first.
    let moved = false;
    const onMove = () => (moved = true);
    map.on('movestart zoomstart', onMove);
    firstTrafficListeners.push((positions) => {
      map.off('movestart zoomstart', onMove);
      if (moved || positions.length === 0) return;
      map.fitBounds(L.latLngBounds(positions).pad(0.1), { maxZoom: FIT_MAX_ZOOM, animate: false });
    });
  }
  restoring = false;
  // A place opened from a link is where the user now is.
  if (address) save();

  map.on('moveend', save);
  document.addEventListener('change', save, true);
  document.addEventListener('input', save, true);
  document.addEventListener('unitschange', save);
  document.addEventListener('traffictablechange', save);
})();
