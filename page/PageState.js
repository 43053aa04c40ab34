// What the page's parts share: the switches one control sets and others read, and the actions a
// control offers the rest of the page. Each control fills in its own members as it mounts; an
// action still null belongs to a control that is not on this page (or not mounted yet), so a
// caller checks before it calls one.
const pageState = {
  // The menu shell: puts a control's element into one of the menu's sections by key.
  mountInMenu: null,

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
};
