// How far each station reaches: an outline per station through the farthest positions it has
// reported in each degree of bearing, for one altitude band or all of them, on a canvas under the
// traffic. Off at first; the menu switch "Coverage" turns it on through pageState.setCoverage(on)
// and the choice beside it picks the band. The outlines are fetched again while shown, as the
// stations keep reaching farther.

import { pageState } from './PageState.js';
import { REQUEST_TIMEOUT_MS, fetchJson } from './ServerRequests.js';
import { nightView } from './OfflineBaseMap.js';
import { mapCanvas, fitMapCanvas } from './MapCanvas.js';

const REFRESH_MS = 30000;
// The bands as the server lists them (below 3,000 m, 3,000 to 9,000 m, above), and all of them.
const BAND_CHOICES = [
  { value: 'all', text: 'all altitudes' },
  { value: '0', text: 'below 3,000 m' },
  { value: '1', text: '3,000 to 9,000 m' },
  { value: '2', text: 'above 9,000 m' },
];
const BAND_COLOURS = {
  day: ['rgba(200, 60, 40, 0.8)', 'rgba(40, 120, 200, 0.8)', 'rgba(120, 60, 180, 0.8)'],
  night: ['rgba(255, 150, 120, 0.8)', 'rgba(130, 200, 255, 0.8)', 'rgba(210, 160, 255, 0.8)'],
};

export function mountCoverageOutline() {
  const { map } = pageState;
  let canvas = null;
  let timer = null;
  let outlines = []; // the server's answers, one per station
  let generation = 0; // a fetch answered after the switch went off draws nothing
  // What the last paint drew: { station, band, points: [[x, y], ...] } in view pixels.
  const drawn = [];

  function bandsShown() {
    return select.value === 'all' ? [0, 1, 2] : [Number(select.value)];
  }

  function paint() {
    if (!canvas) return;
    const { ctx } = fitMapCanvas(map, canvas);
    const colours = nightView() ? BAND_COLOURS.night : BAND_COLOURS.day;
    drawn.length = 0;
    for (const outline of outlines) {
      for (const b of bandsShown()) {
        const band = outline.bands[b];
        if (!band) continue;
        const points = [];
        for (const p of band.points) {
          if (!p) continue;
          const at = map.latLngToContainerPoint([p[0], p[1]]);
          points.push([at.x, at.y]);
        }
        if (points.length < 2) continue;
        ctx.beginPath();
        ctx.moveTo(points[0][0], points[0][1]);
        for (let i = 1; i < points.length; i++) ctx.lineTo(points[i][0], points[i][1]);
        ctx.closePath();
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = colours[b];
        ctx.stroke();
        ctx.fillStyle = colours[b].replace(/[\d.]+\)$/, '0.08)');
        ctx.fill();
        drawn.push({ station: outline.station, band: b, points });
      }
    }
  }

  async function refresh() {
    const mine = generation;
    try {
      const list = await fetchJson('/api/coverage', REQUEST_TIMEOUT_MS);
      const answers = await Promise.all(
        (list.stations || []).map((s) =>
          fetchJson('/api/coverage?station=' + encodeURIComponent(s), REQUEST_TIMEOUT_MS).catch(() => null),
        ),
      );
      if (mine !== generation) return;
      outlines = answers.filter((a) => a && Array.isArray(a.bands));
      paint();
    } catch (err) {
      // The next refresh tries again; what was drawn stays.
    }
  }

  function setCoverage(on) {
    on = !!on;
    if (on === pageState.coverage) return;
    pageState.coverage = on;
    box.checked = on;
    generation++;
    if (on) {
      canvas = mapCanvas(map, 'coveragePane', 380);
      map.on('moveend zoomend resize viewreset', paint);
      timer = setInterval(refresh, REFRESH_MS);
      refresh();
    } else {
      map.off('moveend zoomend resize viewreset', paint);
      clearInterval(timer);
      timer = null;
      canvas.remove();
      canvas = null;
      outlines = [];
      drawn.length = 0;
    }
    pageState.publish('coverage', on);
  }

  const label = document.createElement('label');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'coverage-checkbox';
  label.append(box, ' Coverage');
  box.addEventListener('change', () => setCoverage(box.checked));
  const select = document.createElement('select');
  select.id = 'coverage-band';
  select.title = 'Altitude band of the coverage outlines';
  for (const c of BAND_CHOICES) select.append(new Option(c.text, c.value));
  select.addEventListener('change', paint);
  label.append(' ', select);
  pageState.mountInMenu('display', label);

  pageState.subscribe('night', paint);
  pageState.coverage = false;
  pageState.setCoverage = setCoverage;
  pageState.coverageOutline = {
    drawn: () => drawn.map((d) => ({ station: d.station, band: d.band, points: d.points.slice() })),
    refresh,
  };
}
