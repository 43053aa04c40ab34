// The first view of a first visit, against the real program: it shows where the traffic is, not
// a station on another continent nor the stations still waiting for a GNSS fix, which the
// program reports at 0, 0; those are not drawn and the traffic table says they have no fix. A
// place in the address still wins.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, adsb, httpGet, launchBrowser, closeAtEnd, WAIT_MS, feedEvery } = require('./harness');

// Aircraft around Zurich, a degree or so across.
const CLUSTER = [
  { icao: 'f00001', lat: 46.9, lon: 8.0 },
  { icao: 'f00002', lat: 47.2, lon: 8.9 },
  { icao: 'f00003', lat: 47.45, lon: 8.55 },
  { icao: 'f00004', lat: 47.7, lon: 9.2 },
  { icao: 'f00005', lat: 47.9, lon: 8.3 },
];
const CLUSTER_IDS = CLUSTER.map((a) => a.icao.toUpperCase());
// A station with a fix in Sydney.
const FAR = { id: 'gsFAR-SYD', lat: -33.87, lon: 151.21 };
const FAR_LINE = JSON.stringify({ gnss: { fix: 1, lat: FAR.lat, lon: FAR.lon }, src: 'FAR-SYD', ver: 1 });
// What a station sends while its receiver waits for a GNSS fix, in both kinds of line the demo
// receiver's third station sends then: a GNSS report, and its parameters with the GNSS report.
const NO_FIX_LINES = [
  '{"gnss":{"fix":0},"src":"GS-Airfield","ver":1}',
  '{"StationParams":{"HumiditySensor":{"Humidity":31.5,"Temperature":27.1},"PowerSensor":{"BusVoltage":5.02,' +
    '"Power":2400},"PressureSensor":{"Pressure":1013.2,"Temperature":26.4},"gnss":{"fix":0}},"src":"GS-Roof","ver":1}',
];
const NO_FIX_IDS = ['gsGS-Airfield', 'gsGS-Roof'];
const SHOWN_IDS = [...CLUSTER_IDS, FAR.id];
const ALL_IDS = [...SHOWN_IDS, ...NO_FIX_IDS];

let e;
let feed;
let lines = [...CLUSTER.map((a) => adsb({ icao: a.icao, lat: a.lat, lon: a.lon, track: 0, ecat: 3 })), FAR_LINE, ...NO_FIX_LINES];

// The program's own answer, straight from its port.
async function listed(query = '') {
  const res = await httpGet(e.backend.port, '/api/aircraft?source=' + query);
  assert.equal(res.status, 200);
  return JSON.parse(res.body).aircraft;
}

// The ids of the markers painted in a view of the map at this place, and the one under it.
function paintedAround([lat, lon, zoom]) {
  pageState.map.setView([lat, lon], zoom, { animate: false });
  pageState.markerLayer.redraw();
  return pageState.markerLayer.painted().then(() => {
    const p = pageState.map.latLngToContainerPoint([lat, lon]);
    return { drawn: pageState.markerLayer.drawn.map((m) => m.id), under: (pageState.markerLayer.markerAt(p.x, p.y) || {}).id || null };
  });
}

// The table's rows as drawn: id, the id as its cell shows it, marked, tag shown, hint.
function tableMarks() {
  return [...document.querySelectorAll('#traffic-table-body .traffic-table-row')]
    .filter((r) => r.style.display !== 'none')
    .map((r) => {
      const tag = r.querySelector('.traffic-table-nofix');
      return {
        id: r.dataset.id,
        text: r.children[1].firstChild.textContent,
        marked: r.classList.contains('no-fix'),
        tag: getComputedStyle(tag).display !== 'none' && tag.offsetWidth > 0 ? tag.textContent : null,
        title: r.title,
      };
    })
    .sort((a, b) => (a.id < b.id ? -1 : 1));
}
// The ids of the rows the table marks as having no position fix.
function markedIds() {
  return [...document.querySelectorAll('#traffic-table-body .traffic-table-row.no-fix')]
    .filter((r) => r.style.display !== 'none')
    .map((r) => r.dataset.id)
    .sort();
}

// Waits until the page's `read` gives `want` (the table follows the traffic at its own poll),
// then compares, so a failure says what it shows instead.
async function expectInPage(read, want) {
  const deadline = Date.now() + WAIT_MS;
  let got;
  for (;;) {
    got = await e.page.evaluate(read);
    if (JSON.stringify(got) === JSON.stringify(want) || Date.now() > deadline) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(got, want);
}

// The [south, west, north, east] of points.
function extent(points) {
  const lats = points.map((p) => p[0]);
  const lons = points.map((p) => p[1]);
  return [Math.min(...lats), Math.min(...lons), Math.max(...lats), Math.max(...lons)];
}

describe('the first view', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it(
    'a first visit fits the traffic, not a far station nor the stations without a fix at 0, 0',
    async () => {
      assert.equal(await e.page.evaluate(() => localStorage.getItem('tarvelo.view')), null);
      // The page opens once the program holds every object, so its first update shows them all.
      await e.page.goto('about:blank');
      const send = () => e.peer.send(...lines);
      send();
      feed = feedEvery(send, 3000);
      const deadline = Date.now() + WAIT_MS;
      let list = [];
      while (!ALL_IDS.every((id) => list.some((a) => a.unique_id === id))) {
        if (Date.now() > deadline) throw new Error('the program never listed ' + ALL_IDS.join(', '));
        await new Promise((r) => setTimeout(r, 100));
        list = await listed();
      }
      // The program answers as it decodes: the stations without a fix stand at 0.0, 0.0.
      for (const id of NO_FIX_IDS) {
        const a = list.find((x) => x.unique_id === id);
        assert.deepEqual([a.lat, a.lon, a.icon], [0, 0, 'groundstation'], id);
      }
      await e.page.goto(e.origin + '/', { waitUntil: 'domcontentloaded' });
      await e.waitFor((ids) => typeof pageState !== 'undefined' && !!pageState.map && ids.every((id) => !!pageState.aircraftMarkers[id]), SHOWN_IDS);
      const view = await e.page.evaluate(
        ([cluster, far]) => {
          const b = pageState.map.getBounds();
          return {
            zoom: pageState.map.getZoom(),
            cluster: cluster.filter((a) => !b.contains([a.lat, a.lon])).map((a) => a.icao),
            far: b.contains([far.lat, far.lon]),
            zeroZero: b.contains([0, 0]),
            span: [b.getNorth() - b.getSouth(), b.getEast() - b.getWest()],
            unfixedOnMap: Object.keys(pageState.aircraftMarkers).filter((id) => id.startsWith('gsGS-')),
          };
        },
        [CLUSTER, FAR],
      );
      assert.deepEqual(view.cluster, [], 'every aircraft of the cluster is in view');
      assert.equal(view.far, false, 'the view does not stretch to the far station');
      assert.equal(view.zeroZero, false, 'the view does not stretch to 0, 0');
      // The cluster is one by 1.2 degrees: the view is about that, not a continent.
      assert.ok(view.span[0] < 3 && view.span[1] < 5, 'fitted to the cluster: ' + JSON.stringify(view));
      assert.ok(view.zoom >= 7 && view.zoom <= 9, 'zoomed to the cluster: ' + view.zoom);
      assert.deepEqual(view.unfixedOnMap, []);
    },
  );
  it(
    'nothing is drawn at 0, 0, while the far station is drawn where it is',
    async () => {
      // The same icon as the stations without a fix, painted once its image has loaded.
      await e.waitPainted(FAR.id);
      const far = await e.page.evaluate(paintedAround, [FAR.lat, FAR.lon, 6]);
      assert.deepEqual(far, { drawn: [FAR.id], under: FAR.id });
      const zero = await e.page.evaluate(paintedAround, [0, 0, 6]);
      assert.deepEqual(zero, { drawn: [], under: null });
      // Seen from afar, from Africa to the Pacific: the cluster and the far station, nothing else.
      const world = await e.page.evaluate(paintedAround, [10, 75, 3]);
      assert.deepEqual(world.drawn.sort(), [...SHOWN_IDS].sort());
      // Their popups stay the program's own, at 0.0, 0.0.
      const popup = (await listed('&popups=gsGS-Airfield')).find((a) => a.unique_id === 'gsGS-Airfield').popup;
      assert.match(popup, /GS-Airfield/);
      assert.match(popup, /Lat\b[^]*\b0\.0\b[^]*Lon\b[^]*\b0\.0\b/);
    },
  );
  it(
    'the traffic table marks the stations without a position fix, and no other row',
    async () => {
      await e.page.click('#map', { position: { x: 5, y: 790 } });
      await e.page.keyboard.press('t');
      await e.waitFor((n) => document.querySelectorAll('#traffic-table-body .traffic-table-row:not([style*="none"])').length === n, ALL_IDS.length);
      await expectInPage(markedIds, [...NO_FIX_IDS].sort());
      const marks = await e.page.evaluate(tableMarks);
      const hint = 'No position fix: not on the map';
      assert.deepEqual(
        marks,
        ALL_IDS.map((id) => {
          const noFix = NO_FIX_IDS.includes(id);
          return { id, text: id, marked: noFix, tag: noFix ? 'no fix' : null, title: noFix ? hint : '' };
        }).sort((a, b) => (a.id < b.id ? -1 : 1)),
      );
      // The tag stands inside the id's cell, and the id still shows beside it.
      const box = await e.page.evaluate(() => {
        const cell = document.querySelector('.traffic-table-row[data-id="gsGS-Airfield"]').children[1];
        const [id, tag] = [...cell.children].map((c) => c.getBoundingClientRect());
        const outer = cell.getBoundingClientRect();
        return { inside: tag.right <= outer.right + 0.5 && tag.left >= id.right, idWidth: id.width };
      });
      assert.ok(box.inside && box.idWidth > 20, JSON.stringify(box));
    },
  );
  it(
    'a station that gets its fix is drawn and loses its mark; one that loses it leaves the map',
    async () => {
      lines = lines.map((l) => (l === NO_FIX_LINES[0] ? '{"gnss":{"fix":1,"lat":47.4,"lon":8.6},"src":"GS-Airfield","ver":1}' : l));
      e.peer.send(...lines);
      await e.waitFor(() => !!pageState.aircraftMarkers['gsGS-Airfield']);
      const at = await e.page.evaluate(() => pageState.aircraftMarkers['gsGS-Airfield'].getLatLng());
      assert.deepEqual([at.lat, at.lng], [47.4, 8.6]);
      await expectInPage(markedIds, ['gsGS-Roof']);
      // And back: without a fix it is no longer on the map, and marked again.
      lines = lines.map((l) => (l.includes('"GS-Airfield"') ? NO_FIX_LINES[0] : l));
      e.peer.send(...lines);
      await e.waitFor(() => !pageState.aircraftMarkers['gsGS-Airfield']);
      await expectInPage(markedIds, ['gsGS-Airfield', 'gsGS-Roof']);
      // Read from a poll rather than the stream, an object at 0, 0 is left off the map all the same.
      const polled = await e.page.evaluate(async () => {
        const data = await (await fetch('/api/aircraft?source=')).json();
        data.aircraft.push({ unique_id: 'POLLED00', lat: 0, lon: 0, icon: 'plane', track: 0 });
        pageState.processAircraftData(data);
        return { drawn: 'POLLED00' in pageState.aircraftMarkers, unfixed: [...pageState.unfixedObjects].sort(), shown: Object.keys(pageState.aircraftMarkers).length };
      });
      assert.deepEqual(polled, { drawn: false, unfixed: ['POLLED00', ...NO_FIX_IDS], shown: SHOWN_IDS.length });
      assert.deepEqual(e.pageErrors, []);
      await e.page.keyboard.press('T');
    },
  );
  it(
    'the first view covers where most positions are and leaves far ones out',
    async () => {
      const ring = (lat, lon, n, r) => Array.from({ length: n }, (_, i) => [lat + r * Math.sin(i), lon + r * Math.cos(i * 1.7)]);
      const zurich = ring(47, 8, 6, 0.5);
      const two = [...ring(47, 8, 5, 0.3), ...ring(52, 13, 5, 0.3)];
      // Four hundred objects over ten degrees each way, every one on a latitude and a longitude
      // of its own: the central 95 % drops the ten outermost on each side.
      const spread = Array.from({ length: 400 }, (_, i) => [40 + i * 0.025, -5 + ((i * 37) % 400) * 0.025]);
      // [case, positions, [south, west, north, east] of the view's bounds]
      const cases = [
        ['one object', [[47, 8]], [47, 8, 47, 8]],
        ['a cluster and a station on another continent', [...zurich, [-33.9, 151.2]], extent(zurich)],
        ['two close and one far', [[47, 8], [47.2, 8.3], [10, 100]], [47, 8, 47.2, 8.3]],
        ['three close and two far on different continents', [[47, 8], [47.1, 8.1], [47.2, 8.2], [-33.9, 151.2], [40.7, -74]], [47, 8, 47.2, 8.2]],
        ['two far apart: neither is the bulk', [[47, 8], [40, -74]], [40, -74, 47, 8]],
        ['two clusters of the same size', two, extent(two)],
        ['a row on one latitude and one a little apart', [[47, 8], [47, 8.1], [47, 8.2], [47, 8.3], [47.3, 8.2]], [47, 8, 47.3, 8.3]],
        ['a wide spread and a few strays', [...spread, [-30, 140], [70, 100], [0, 0.5]], [40.25, -4.75, 49.725, 4.725]],
      ];
      const got = await e.page.evaluate(
        (cases) =>
          cases.map(([, positions]) => {
            const b = pageState.firstViewBounds(positions);
            return [b.getSouth(), b.getWest(), b.getNorth(), b.getEast()];
          }),
        cases,
      );
      for (const [k, [name, , want]] of cases.entries())
        assert.ok(got[k].every((v, i) => Math.abs(v - want[i]) < 1e-9), `${name}: ${JSON.stringify(got[k])}, not ${JSON.stringify(want)}`);
    },
  );
  it(
    'a place in the address wins over the first-visit fit',
    async () => {
      // A browser of its own: nothing remembered.
      const browser = closeAtEnd(await launchBrowser());
      const page = await browser.context.newPage();
      await page.goto(e.origin + '/?lat=10&lon=20&zoom=5', { waitUntil: 'domcontentloaded' });
      // The fit would come with the first update that draws the traffic.
      await page.waitForFunction((ids) => typeof pageState !== 'undefined' && !!pageState.map && ids.every((id) => !!pageState.aircraftMarkers[id]), SHOWN_IDS, {
        timeout: WAIT_MS,
        polling: 100,
      });
      const view = await page.evaluate(() => [pageState.map.getCenter().lat, pageState.map.getCenter().lng, pageState.map.getZoom()]);
      assert.deepEqual(view, [10, 20, 5]);
      await browser.close();
      clearInterval(feed);
      await e.close();
    },
  );
});
