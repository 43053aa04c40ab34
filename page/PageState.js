// What the page's parts share: the map, the live traffic, the switches one control sets and others
// read, and the actions a control offers the rest of the page. Each control fills in its own
// members as it mounts; an action still null belongs to a control that is not on this page (or
// not mounted yet), so a caller checks before it calls one. Changes that others wait for are
// published by topic: subscribe(topic, fn) hears every publish(topic, detail) from then on.

// topic -> the functions subscribed to it
const subscribers = new Map();

export const pageState = {
  // The map and its base layers; main makes them before any control mounts. `baseLayer` names
  // the chosen one ('gray', 'osm', 'offline', or 'own' for the program's --tiles), `baseLayers`
  // holds them by name and setBaseLayer(name) is the one way to choose (BaseMap.js);
  // `offlineFallback` is on while the offline basemap stands in under tiles that do not load.
  map: null,
  grayLayer: null,
  osmLayer: null,
  baseLayer: 'gray',
  baseLayers: null,
  offlineFallback: false,
  setBaseLayer: null,

  // The night view: on, the offline basemap, the labels and the range rings take their dark
  // colours; whoever switches it publishes 'night' with the new value.
  night: false,

  // Labels beside the icons and range rings around the stations (key L, key R; both off at
  // first): setLabels(on) and setRings(on) switch them and publish 'labels' and 'rings'.
  labels: false,
  setLabels: null,
  rings: false,
  setRings: null,
  // Each station's coverage outline (CoverageOutline.js; off at first): setCoverage(on) switches
  // it and publishes 'coverage'.
  coverage: false,
  setCoverage: null,

  // Live traffic (main.js). `markerLayer` paints every object marker; `aircraftMarkers` maps each
  // shown object's id to its marker there and `aircraftPopups` to its open popup. Object ids come
  // from the air (a drone's serial number), so these maps have no prototype: an id such as
  // "__proto__" must stay an ordinary key.
  markerLayer: null,
  aircraftMarkers: Object.create(null),
  aircraftPopups: Object.create(null),
  // What the page shows: the type switches and the source text (lower case).
  trafficFilter: {
    adsb: true,
    flarm: true,
    uat: true,
    rid: true,
    groundstation: true,
    sourceQuery: '',
  },
  // The object whose trace is shown.
  selectedAircraft: null,
  // Ids of the objects last reported without a position fix: not on the map; the table marks them.
  unfixedObjects: new Set(),
  // The search's matches and the one shown; its result popup follows its object like the others.
  searchMatches: [],
  searchIndex: -1,
  searchPopup: null,
  searchPopupId: null,

  // The live traffic's link to the server: its socket, reconnect, fetch under way and what the
  // stream worker last said of each object (see main.js).
  liveStream: null,

  // Actions of the live traffic: centring the map on a shown object with the result popup
  // (false when it is not on the map), closing the result popup or every object popup, the ids
  // whose popups are open, telling the server what the page shows (the socket, or a fetch while
  // it is down), fetching the list at once, whether the live socket is open, and showing a list
  // as /api/aircraft answers it.
  focusObject: null,
  closeResultPopup: null,
  closeObjectPopups: null,
  openPopupIds: null,
  syncView: null,
  updateAircraft: null,
  socketIsOpen: null,
  processAircraftData: null,

  // The menu shell: puts a control's element into one of the menu's sections by key, and the
  // menu itself ({ isOpen(), setOpen(open) }).
  mountInMenu: null,
  menu: null,

  // The one way keys, links and menu rows change a display switch: the switch's own action where
  // it has one (setLabels, setRings, setBaseLayer: they draw, then publish), otherwise the member is
  // set and the change published under its name (`night`: NightView.js, which also puts the class
  // "night" on the root element).
  setSwitch(name, value) {
    const own = this['set' + name[0].toUpperCase() + name.slice(1)];
    if (typeof own === 'function') return own(value);
    if (this[name] === value) return;
    this[name] = value;
    this.publish(name, value);
  },
  // The night view's actions (NightView.js: show(night) for this visit only).
  nightView: null,

  // The object a link asked to show (PageLinks.js) until it appears: main.js publishes
  // 'awaitedObject' with its id when its marker is made. openObjectPopup(id) centres the map on a
  // shown object and opens its popup as a click does; false when it is not on the map.
  awaitedObject: null,
  openObjectPopup: null,

  // Writes the view's state into the address at once (PageLinks.js); it also follows every change.
  writeAddress: null,

  // The history panel (HistoryPanel.js): `historyPanel` its actions ({ isOpen(), setOpen(open),
  // show(), setPlaying(on), seek(time), setSpeed(s), showHeatmap(on) }), `history` what it shows
  // (the period, its tracks, the slider's time, playing, the heatmap); it publishes 'history'
  // when a period is shown or left, and 'historyPanel' when it opens or closes.
  history: null,
  historyPanel: null,

  // The keys' help dialog ({ isOpen(), setOpen(open) }, PageKeys.js).
  keyHelp: null,

  // Show traces: the selected object's trace is drawn while this is on.
  showTraces: false,

  // The distance tool: on while it waits for its two points, which are map points ('static')
  // or markers followed as they move ('dynamic'); resetMeasurement removes what it has drawn.
  measuring: false,
  measureMode: 'static',
  resetMeasurement: null,

  // The search control: centres the map on a shown object and opens its result popup; false
  // when the object is not on the map.
  showObjectOnMap: null,

  // The alert controls: the tone is muted (kept in the browser), tones played since the page
  // opened, and centring the map on an alert's object.
  alertSoundMuted: false,
  alertTonesPlayed: 0,
  centreOnAlert: null,

  // The units choice (conversions and labels of altitude, speed, vertical rate and distance)
  // and the traffic table (open or closed, and its answers).
  units: null,
  trafficTable: null,

  // The remembered view: the bounds of where most of a list of [lat, lon] positions are, which
  // a first visit's view fits (far outliers left out).
  firstViewBounds: null,

  // Topics: 'night', 'labels', 'rings', 'baseLayer' (the switch's new value), 'awaitedObject', 'firstTraffic' (the [lat, lon] of the objects the first update that shows any put on
  // the map), 'units' (the units now chosen), 'trafficTable' ({ open }), 'alerts' (the server's
  // alert list, on every poll), 'alertRules' (the rules were saved), 'baseLayer' (its name),
  // 'labels' and 'rings' (on or off), 'night' (on or off). Returns what unsubscribes.
  subscribe(topic, fn) {
    if (!subscribers.has(topic)) subscribers.set(topic, new Set());
    subscribers.get(topic).add(fn);
    return () => subscribers.get(topic).delete(fn);
  },

  // Calls each subscriber of the topic in turn, those that subscribe meanwhile not yet.
  publish(topic, detail) {
    const fns = subscribers.get(topic);
    if (fns) for (const fn of [...fns]) fn(detail);
  },

  // Whether anyone listens: a publisher may spare itself the work of the detail.
  hasSubscribers(topic) {
    const fns = subscribers.get(topic);
    return fns !== undefined && fns.size > 0;
  },
};
