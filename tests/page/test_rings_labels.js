// Range rings around the stations (menu switch and key R) and labels beside the icons (menu
// switch and key L): off at first, in the chosen units, and at low zoom no overlapping pile.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, adsb, feedEvery, clickIcon } = require('./harness');
const { openMenu, closeMenu } = require('./page_steps');

const STATION = { id: 'gsGS-Ring', lat: 46.5, lon: 7.5 };
const STATION_LINE = JSON.stringify({ gnss: { fix: 1, lat: STATION.lat, lon: STATION.lon }, src: 'GS-Ring', ver: 1 });
const PLANE = { icao: 'a0c001', call: 'LBL001', lat: 46.2, lon: 7.9, alt: 35000, track: 90, ecat: 3 };
// A crowd of 400 objects within a degree and a half: at zoom 6 their labels cannot all stand.
const CROWD = [];
for (let i = 0; i < 400; i++) {
  CROWD.push({ icao: 'c' + String(i).padStart(5, '0'), call: 'CRD' + String(i).padStart(3, '0'), lat: 44 + (i % 20) * 0.07, lon: 10 + Math.floor(i / 20) * 0.07, alt: 10000 + i * 10, track: 0, ecat: 1 });
}

const ringState = (e) =>
  e.page.evaluate(() => ({
    on: pageState.rings,
    box: document.getElementById('range-rings-checkbox').checked,
    canvas: !!document.querySelector('.leaflet-rangeRing-pane canvas'),
    drawn: pageState.rangeRings.drawn(),
  }));
const labelState = (e) =>
  e.page.evaluate(() => ({
    on: pageState.labels,
    box: document.getElementById('labels-checkbox').checked,
    canvas: !!document.querySelector('.leaflet-objectLabel-pane canvas'),
  }));

// Pixels the ring canvas painted on a ring (a few px either side of it) and at the station itself.
function ringPixels([x, y, radius]) {
  const canvas = document.querySelector('.leaflet-rangeRing-pane canvas');
  const ratio = window.devicePixelRatio || 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const alphaAround = (px, py) => {
    const d = ctx.getImageData(Math.round(px * ratio) - 3, Math.round(py * ratio) - 3, 7, 7).data;
    let max = 0;
    for (let i = 3; i < d.length; i += 4) max = Math.max(max, d[i]);
    return max;
  };
  return { ring: alphaAround(x + radius, y), centre: alphaAround(x, y) };
}

let e;
describe('range rings and labels', () => {
  before(async () => {
    e = await env();
    const send = () => e.peer.send(STATION_LINE, adsb(PLANE), ...CROWD.map(adsb));
    send();
    feedEvery(send, 3000);
    await e.waitFor((n) => Object.keys(pageState.aircraftMarkers).length === n, CROWD.length + 2);
  });
  after(closeOpen);

  it(
    'rings are off at first; R draws four labelled rings of the right size around the station',
    async () => {
      await e.page.evaluate(([lat, lon]) => pageState.map.setView([lat, lon], 8, { animate: false }), [STATION.lat, STATION.lon]);
      assert.deepEqual(await ringState(e), { on: false, box: false, canvas: false, drawn: [] });
      await e.page.locator('#map').focus();
      await e.page.keyboard.press('r');
      const on = await ringState(e);
      assert.deepEqual([on.on, on.box, on.canvas, on.drawn.length], [true, true, true, 1]);
      const ring = on.drawn[0];
      assert.deepEqual([ring.lat, ring.lon], [STATION.lat, STATION.lon]);
      assert.deepEqual(
        ring.rings.map((r) => r.label),
        ['50 km', '100 km', '150 km', '200 km'],
      );
      // 100 km due north of the station, as the map projects it, lies on the second ring.
      const expected = await e.page.evaluate(([lat, lon]) => {
        const centre = pageState.map.latLngToContainerPoint([lat, lon]);
        const north = pageState.map.latLngToContainerPoint([lat + 100 / 111.195, lon]);
        return centre.y - north.y;
      }, [STATION.lat, STATION.lon]);
      assert.ok(Math.abs(ring.rings[1].radius - expected) / expected < 0.02, `${ring.rings[1].radius} vs ${expected}`);
      assert.ok(Math.abs(ring.rings[3].radius - 2 * ring.rings[1].radius) < 0.01);
      const pixels = await e.page.evaluate(ringPixels, [ring.x, ring.y, ring.rings[0].radius]);
      assert.ok(pixels.ring > 60, `ring drawn: ${JSON.stringify(pixels)}`);
      assert.equal(pixels.centre, 0, 'nothing at the centre');
    },
  );

  it(
    'rings follow the distance unit; a key typed into a text field does not switch them; the menu switch does',
    async () => {
      await openMenu(e);
      await e.page.selectOption('#units-distance', 'NM');
      assert.deepEqual((await ringState(e)).drawn[0].rings.map((r) => r.label), ['25 NM', '50 NM', '100 NM', '150 NM']);
      await e.page.selectOption('#units-distance', 'km');
      await e.page.click('#range-rings-checkbox');
      assert.deepEqual(await ringState(e), { on: false, box: false, canvas: false, drawn: [] });
      await closeMenu(e);
      await e.page.click('#popup-search-input');
      await e.page.keyboard.type('rrr');
      assert.equal((await ringState(e)).on, false);
      await e.page.fill('#popup-search-input', '');
      await e.page.locator('#map').focus();
      await e.page.keyboard.press('R');
      assert.equal((await ringState(e)).on, true);
      await e.page.keyboard.press('r');
      assert.deepEqual(await ringState(e), { on: false, box: false, canvas: false, drawn: [] });
    },
  );

  it(
    'labels are off at first; L shows callsign and altitude in the chosen unit beside the icon',
    async () => {
      assert.deepEqual(await labelState(e), { on: false, box: false, canvas: false });
      await e.page.evaluate(({ lat, lon }) => pageState.map.setView([lat, lon], 11, { animate: false }), PLANE);
      await e.page.locator('#map').focus();
      await e.page.keyboard.press('l');
      assert.deepEqual(await labelState(e), { on: true, box: true, canvas: true });
      const id = PLANE.icao.toUpperCase();
      const find = (id) => pageState.objectLabels.paintNow().find((p) => p.id === id) || null;
      await e.waitFor((id) => {
        const p = pageState.objectLabels.paintNow().find((p) => p.id === id);
        return !!p && p.text !== id;
      }, id);
      let label = await e.page.evaluate(find, id);
      assert.equal(label.text, 'LBL001 35000 ft');
      // Beside the icon: starting just right of its centre, level with it.
      const at = await e.page.evaluate((id) => pageState.map.latLngToContainerPoint(pageState.aircraftMarkers[id].getLatLng()), id);
      assert.ok(label.x > at.x && label.x - at.x < 20 && Math.abs(label.y + label.height / 2 - at.y) < 1, JSON.stringify({ label, at }));
      // The text is painted there.
      const inked = await e.page.evaluate((p) => {
        const canvas = document.querySelector('.leaflet-objectLabel-pane canvas');
        const ratio = window.devicePixelRatio || 1;
        const d = canvas.getContext('2d', { willReadFrequently: true }).getImageData(p.x * ratio, p.y * ratio, p.width * ratio, p.height * ratio).data;
        let dark = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && d[i] < 80) dark++;
        return dark;
      }, label);
      assert.ok(inked > 30, `dark text pixels: ${inked}`);

      await openMenu(e);
      await e.page.selectOption('#units-altitude', 'm');
      await closeMenu(e);
      label = await e.page.evaluate(find, id);
      assert.equal(label.text, 'LBL001 10668 m');
      await openMenu(e);
      await e.page.selectOption('#units-altitude', 'ft');
      await closeMenu(e);
    },
  );

  it(
    'at low zoom only labels that overlap no other stand, and an object with an open popup keeps its label',
    async () => {
      await e.page.evaluate(() => pageState.map.setView([44.7, 10.7], 6, { animate: false }));
      await e.waitFor((n) => pageState.objectLabels.paintNow().filter((p) => p.id.startsWith('C')).length > 0 && Object.keys(pageState.aircraftMarkers).length === n, CROWD.length + 2);
      const placed = await e.page.evaluate(() => pageState.objectLabels.paintNow());
      const crowd = placed.filter((p) => p.id.startsWith('C'));
      assert.ok(crowd.length >= 5 && crowd.length < CROWD.length / 4, `crowd labels: ${crowd.length}`);
      for (let i = 0; i < placed.length; i++) {
        for (let j = i + 1; j < placed.length; j++) {
          const a = placed[i];
          const b = placed[j];
          const apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
          assert.ok(apart, `${a.id} and ${b.id} overlap`);
        }
      }
      // Pick an object of the crowd whose label did not stand, and open its popup.
      const hidden = CROWD.map((c) => c.icao.toUpperCase()).find((id) => !placed.some((p) => p.id === id));
      assert.ok(hidden);
      await e.waitPainted(hidden);
      await e.page.evaluate(clickIcon, hidden);
      await e.waitFor((id) => pageState.openPopupIds().includes(id), hidden);
      await e.page.evaluate(() => pageState.map.setView([44.7, 10.7], 6, { animate: false }));
      const withPopup = await e.page.evaluate(() => pageState.objectLabels.paintNow());
      assert.ok(withPopup.some((p) => p.id === hidden), `${hidden} labelled`);
      await e.page.evaluate(() => pageState.closeObjectPopups());
    },
  );

  it(
    'the menu switch and L again take the labels away',
    async () => {
      await openMenu(e);
      await e.page.click('#labels-checkbox');
      assert.deepEqual(await labelState(e), { on: false, box: false, canvas: false });
      await e.page.click('#labels-checkbox');
      assert.deepEqual(await labelState(e), { on: true, box: true, canvas: true });
      await closeMenu(e);
      await e.page.locator('#map').focus();
      await e.page.keyboard.press('L');
      assert.deepEqual(await labelState(e), { on: false, box: false, canvas: false });
      assert.deepEqual(e.pageErrors, []);
    },
  );
});
