// The object icons: the keys the server sends, which type switch hides which key, which icons
// keep pointing up whatever the track, and each icon's image and size.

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
export const ICON_FILTER_FIELD = (() => {
  const byKey = new Map();
  for (const k of ADSB_ICON_NAMES) byKey.set(k, 'adsb');
  for (const k of FLARM_ICON_NAMES) byKey.set(k, 'flarm');
  for (const k of UAT_ICON_NAMES) byKey.set(k, 'uat');
  for (const k of RID_ICON_NAMES) byKey.set(k, 'rid');
  for (const k of GROUNDSTATION_ICON_NAMES) byKey.set(k, 'groundstation');
  return byKey;
})();
export const NO_ROTATE_SET = new Set(NO_ROTATE_ICONS);

export function iconUrl(name) {
  return '/static/' + name + '.png';
}

// Square icons, in CSS pixels, anchored at their centre.
export function iconSize(name) {
  return ICON_SIZES[name] || DEFAULT_ICON_SIZE;
}
