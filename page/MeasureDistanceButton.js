// Distance tool: two map points (static) or two markers followed as they move (dynamic).

import { pageState } from './PageState.js';
import { menuButton } from './PageElements.js';

export function mountMeasureDistanceButton() {
  const { map, aircraftMarkers, markerLayer } = pageState;
  const EARTH_RADIUS_KM = 6371;
  const CIRCLE_LINGER_MS = 1000;

  let points = [];
  let pinned = [];
  let line = null;
  let label = null;
  let circles = [];
  let moveHandler = null;
  let shownEnds = null; // the measured points, so a change of unit can relabel them

  pageState.subscribe('units', () => {
    if (label && shownEnds) label.setContent(labelText(shownEnds[0], shownEnds[1]));
  });

  function toRad(deg) {
    return (deg * Math.PI) / 180;
  }

  function distanceKm(a, b) {
    const dPhi = toRad(b.lat - a.lat);
    const dLambda = toRad(b.lng - a.lng);
    const h =
      Math.sin(dPhi / 2) ** 2 + Math.cos(toRad(a.lat)) * Math.cos(toRad(b.lat)) * Math.sin(dLambda / 2) ** 2;
    return EARTH_RADIUS_KM * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
  }

  function midpoint(a, b) {
    return L.latLng((a.lat + b.lat) / 2, (a.lng + b.lng) / 2);
  }

  // In the unit chosen in the menu (units choice); kilometres when there is no choice.
  function labelText(a, b) {
    const km = distanceKm(a, b);
    if (!pageState.units) return km.toFixed(2) + ' km';
    return pageState.units.distance(km).toFixed(2) + ' ' + pageState.units.label('distance');
  }

  function addCircle(latlng) {
    circles.push(
      L.circleMarker(latlng, { radius: 8, color: 'red', fillColor: 'red', fillOpacity: 0.5 }).addTo(map),
    );
  }

  function dropCirclesLater() {
    const batch = circles;
    circles = [];
    setTimeout(() => batch.forEach((c) => c.remove()), CIRCLE_LINGER_MS);
  }

  function drawMeasurement(a, b) {
    shownEnds = [a, b];
    line = L.polyline([a, b], { color: 'red' }).addTo(map);
    label = L.tooltip({ permanent: true, direction: 'center', className: 'distance-tooltip' })
      .setLatLng(midpoint(a, b))
      .setContent(labelText(a, b))
      .addTo(map);
  }

  function resetMeasurement() {
    points = [];
    for (const marker of pinned) {
      if (moveHandler) marker.off('move', moveHandler);
      marker.glow = false;
    }
    if (pinned.length > 0) markerLayer.redraw();
    moveHandler = null;
    pinned = [];
    if (line) line.remove();
    if (label) label.remove();
    line = null;
    label = null;
    shownEnds = null;
    circles.forEach((c) => c.remove());
    circles = [];
  }
  pageState.resetMeasurement = resetMeasurement;

  map.on('click', (e) => {
    if (!pageState.measuring || pageState.measureMode !== 'static') return;
    points.push(e.latlng);
    addCircle(e.latlng);
    if (points.length < 2) return;
    const [a, b] = points;
    drawMeasurement(a, b);
    points = [];
    pageState.measuring = false;
    dropCirclesLater();
  });

  function onHookedClick(marker) {
    if (!pageState.measuring || pageState.measureMode !== 'dynamic') return;
    pinned.push(marker);
    marker.glow = true;
    markerLayer.redraw();
    addCircle(marker.getLatLng());
    if (pinned.length < 2) return;
    const [m1, m2] = pinned;
    drawMeasurement(m1.getLatLng(), m2.getLatLng());
    const currentLine = line;
    const currentLabel = label;
    moveHandler = () => {
      const a = m1.getLatLng();
      const b = m2.getLatLng();
      shownEnds = [a, b];
      currentLine.setLatLngs([a, b]);
      currentLabel.setLatLng(midpoint(a, b));
      currentLabel.setContent(labelText(a, b));
    };
    m1.on('move', moveHandler);
    if (m2 !== m1) m2.on('move', moveHandler);
    pageState.measuring = false;
    dropCirclesLater();
  }

  // Markers take the tool's clicks only once hooked, and they are hooked only at these moments,
  // never when they are created.
  function hookMarkers() {
    for (const id in aircraftMarkers) aircraftMarkers[id].measureHooked = true;
  }
  setTimeout(hookMarkers, 1000);
  markerLayer.on('click', (e) => {
    if (e.layer.measureHooked) onHookedClick(e.layer);
  });

  const button = menuButton('Measure Distance');
  L.DomEvent.disableClickPropagation(button);
  button.addEventListener('click', () => {
    pageState.measuring = !pageState.measuring;
    resetMeasurement();
    if (pageState.measuring && pageState.measureMode === 'dynamic') hookMarkers();
    if (!pageState.measuring) alert('Measure mode OFF');
    else if (pageState.measureMode === 'dynamic') alert('Measure mode ON: click two markers');
    else alert('Measure mode ON: click two map points');
  });
  pageState.mountInMenu('tools', button);
}
