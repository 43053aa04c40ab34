// Range rings around every station whose position is known: four rings at distances that fit the
// chosen distance unit, each labelled, on a canvas under the traffic. Off at first; the menu switch
// and the key R turn them on and off through pageState.setRings(on). The program's configuration
// holds no receiver position of its own, so the stations the traffic names are the centres.

import { pageState } from './PageState.js';
import { menuSwitch } from './PageElements.js';
import { ICON_FILTER_FIELD } from './IconKeys.js';
import { nightView } from './OfflineBaseMap.js';
import { mapCanvas, fitMapCanvas } from './MapCanvas.js';

const EARTH_CIRCUMFERENCE_M = 40075016.686;
// Ring distances per distance unit, and the metres of one unit.
export const RING_STEPS = {
  km: { steps: [50, 100, 150, 200], metres: 1000 },
  NM: { steps: [25, 50, 100, 150], metres: 1852 },
  mi: { steps: [25, 50, 100, 150], metres: 1609.344 },
};
// Stations rarely move; their positions are looked at this often while the rings are shown.
const STATION_CHECK_MS = 2000;

function distanceUnit() {
  const unit = pageState.units ? pageState.units.label('distance') : 'km';
  return RING_STEPS[unit] ? unit : 'km';
}

export function mountRangeRings() {
  const { map } = pageState;
  let canvas = null;
  let timer = null;
  let stationKey = '';
  // What the last paint drew, in view pixels: { lat, lon, x, y, rings: [{ radius, label }] }.
  const drawn = [];

  function stations() {
    const out = [];
    for (const id in pageState.aircraftMarkers) {
      const m = pageState.aircraftMarkers[id];
      if (ICON_FILTER_FIELD.get(m.iconName) === 'groundstation') out.push(m.getLatLng());
    }
    return out;
  }

  function paint() {
    if (!canvas) return;
    const view = fitMapCanvas(map, canvas);
    const { ctx, scale } = view;
    const unit = distanceUnit();
    const { steps, metres } = RING_STEPS[unit];
    const night = nightView();
    drawn.length = 0;
    ctx.font = '11px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    for (const at of stations()) {
      const p = map.latLngToContainerPoint(at);
      // Pixels per metre at the station's latitude on the map's projection.
      const perMetre = scale / (EARTH_CIRCUMFERENCE_M * Math.cos((at.lat * Math.PI) / 180));
      const outer = steps[steps.length - 1] * metres * perMetre;
      if (p.x + outer < 0 || p.y + outer < 0 || p.x - outer > view.width || p.y - outer > view.height) continue;
      const rings = [];
      for (const step of steps) {
        const radius = step * metres * perMetre;
        ctx.beginPath();
        ctx.arc(p.x, p.y, radius, 0, 2 * Math.PI);
        ctx.lineWidth = 1.2;
        ctx.strokeStyle = night ? 'rgba(150, 200, 255, 0.55)' : 'rgba(40, 70, 140, 0.55)';
        ctx.stroke();
        const label = step + ' ' + unit;
        // Rings too small to hold their label go without it.
        if (radius >= 18) {
          ctx.lineWidth = 3;
          ctx.strokeStyle = night ? 'rgba(0, 0, 0, 0.8)' : 'rgba(255, 255, 255, 0.85)';
          ctx.strokeText(label, p.x, p.y - radius);
          ctx.fillStyle = night ? '#cfe3ff' : '#1c3566';
          ctx.fillText(label, p.x, p.y - radius);
        }
        rings.push({ radius, label });
      }
      drawn.push({ lat: at.lat, lon: at.lng, x: p.x, y: p.y, rings });
    }
  }

  // Repaints when a station came, went or moved.
  function checkStations() {
    const key = stations()
      .map((s) => s.lat + ',' + s.lng)
      .join(';');
    if (key === stationKey) return;
    stationKey = key;
    paint();
  }

  function setRings(on) {
    on = !!on;
    if (on === pageState.rings) return;
    pageState.rings = on;
    box.checked = on;
    if (on) {
      canvas = mapCanvas(map, 'rangeRingPane', 390);
      map.on('moveend zoomend resize viewreset', paint);
      timer = setInterval(checkStations, STATION_CHECK_MS);
      stationKey = '';
      checkStations();
    } else {
      map.off('moveend zoomend resize viewreset', paint);
      clearInterval(timer);
      timer = null;
      canvas.remove();
      canvas = null;
      drawn.length = 0;
    }
    pageState.publish('rings', on);
  }

  const { label, box } = menuSwitch('range-rings-checkbox', 'Range rings (R)', setRings);
  pageState.mountInMenu('display', label);

  pageState.subscribe('units', paint);
  pageState.subscribe('night', paint);
  pageState.rings = false;
  pageState.setRings = setRings;
  pageState.rangeRings = { drawn: () => drawn.map((d) => ({ ...d, rings: d.rings.slice() })) };
}
