// Each station's coverage outline (menu switch "Coverage"): off at first, an outline through the
// farthest positions the station reported, per altitude band or all of them, in night colours in
// the night view.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen } = require('./harness');
const { openMenu, closeMenu } = require('./page_steps');

const STATION = { name: 'GS-Cov', lat: 46.5, lon: 7.5 };
const STATION_LINE = JSON.stringify({ ver: 1, src: STATION.name, gnss: { fix: 1, lat: STATION.lat, lon: STATION.lon } });
// Below 3,000 m to the north, east and south; above 9,000 m to the west and north-west.
const LOW = [
  { icao: 'c0a001', lat: 47.5, lon: 7.5, baroAlt: 1500 },
  { icao: 'c0a002', lat: 46.5, lon: 8.5, baroAlt: 2000 },
  { icao: 'c0a003', lat: 46.0, lon: 7.5, baroAlt: 1000 },
];
const HIGH = [
  { icao: 'c0a004', lat: 46.5, lon: 6.0, baroAlt: 36000 },
  { icao: 'c0a005', lat: 47.3, lon: 6.7, baroAlt: 38000 },
];
const report = (p) => JSON.stringify({ ver: 1, src: STATION.name, adsb: [p] });

const state = (e) =>
  e.page.evaluate(() => ({
    on: pageState.coverage,
    box: document.getElementById('coverage-checkbox').checked,
    canvas: !!document.querySelector('.leaflet-coverage-pane canvas'),
    drawn: pageState.coverageOutline.drawn(),
  }));

// Where the map puts each position now, in view pixels.
const projected = (e, points) =>
  e.page.evaluate((points) => points.map((p) => {
    const at = pageState.map.latLngToContainerPoint([p.lat, p.lon]);
    return [at.x, at.y];
  }), points);

// The colour the outline canvas painted around a view pixel: the strongest pixel a few px around it.
function paintedAround([x, y]) {
  const canvas = document.querySelector('.leaflet-coverage-pane canvas');
  const ratio = window.devicePixelRatio || 1;
  const d = canvas.getContext('2d', { willReadFrequently: true }).getImageData(Math.round(x * ratio) - 3, Math.round(y * ratio) - 3, 7, 7).data;
  let best = [0, 0, 0, 0];
  for (let i = 0; i < d.length; i += 4) if (d[i + 3] > best[3]) best = [d[i], d[i + 1], d[i + 2], d[i + 3]];
  return best;
}

const near = (a, b) => Math.abs(a[0] - b[0]) < 1 && Math.abs(a[1] - b[1]) < 1;

let e;
describe('coverage outline', () => {
  before(async () => {
    e = await env();
    e.peer.send(STATION_LINE);
    await e.waitFor((id) => !!pageState.aircraftMarkers[id], 'gs' + STATION.name);
    e.peer.send(...LOW.map(report), ...HIGH.map(report));
    await e.waitFor(async (name) => {
      const r = await fetch('/api/coverage?station=' + encodeURIComponent(name));
      if (!r.ok) return false;
      const c = await r.json();
      return c.bands[0].points.filter(Boolean).length === 3 && c.bands[2].points.filter(Boolean).length === 2;
    }, STATION.name);
    await e.page.evaluate(({ lat, lon }) => pageState.map.setView([lat, lon], 7, { animate: false }), STATION);
  });
  after(closeOpen);

  it('is off at first; the menu switch draws an outline per band through the farthest positions', async () => {
    assert.deepEqual(await state(e), { on: false, box: false, canvas: false, drawn: [] });
    await openMenu(e);
    await e.page.click('#coverage-checkbox');
    await e.waitFor(() => pageState.coverageOutline.drawn().length === 2);
    const on = await state(e);
    assert.deepEqual([on.on, on.box, on.canvas], [true, true, true]);
    assert.deepEqual(on.drawn.map((d) => [d.station, d.band, d.points.length]), [[STATION.name, 0, 3], [STATION.name, 2, 2]]);
    // The outline goes round by bearing from the north: north, east, south.
    const low = await projected(e, LOW);
    on.drawn[0].points.forEach((p, i) => assert.ok(near(p, low[i]), `${p} vs ${low[i]}`));
    const high = await projected(e, HIGH);
    assert.ok(on.drawn[1].points.every((p) => high.some((h) => near(p, h))));
    const corner = await e.page.evaluate(paintedAround, low[0]);
    assert.ok(corner[3] > 100, `outline painted at the northern point: ${corner}`);
    // Nothing far outside the outline: the point mirrored beyond the northern one.
    const beyond = [low[0][0], low[0][1] - (await projected(e, [STATION]))[0][1] + low[0][1]];
    assert.equal((await e.page.evaluate(paintedAround, beyond))[3], 0);
  });

  it('the band choice keeps one band; the night view repaints in its own colours; off removes the layer', async () => {
    await e.page.selectOption('#coverage-band', '0');
    assert.deepEqual((await state(e)).drawn.map((d) => d.band), [0]);
    await e.page.selectOption('#coverage-band', '2');
    assert.deepEqual((await state(e)).drawn.map((d) => d.band), [2]);
    await e.page.selectOption('#coverage-band', 'all');
    const point = (await projected(e, LOW))[0];
    const day = await e.page.evaluate(paintedAround, point);
    await e.page.evaluate(() => pageState.nightView.show(true));
    await e.waitFor(() => pageState.night === true);
    const night = await e.page.evaluate(paintedAround, point);
    assert.ok(night[3] > 100 && night[0] + night[1] + night[2] > day[0] + day[1] + day[2] + 100, `day ${day}, night ${night}`);
    await e.page.evaluate(() => pageState.nightView.show(false));
    await e.page.click('#coverage-checkbox');
    assert.deepEqual(await state(e), { on: false, box: false, canvas: false, drawn: [] });
    await closeMenu(e);
  });
});
