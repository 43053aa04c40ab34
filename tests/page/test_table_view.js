// The traffic table, the units choice and the remembered view, against the real program.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, feedEvery } = require('./harness');
const { haversineKm, openMenu, closeMenu } = require('./page_steps');

// ADS-B line with speed and vertical rate of our choosing.
function adsbMoving({ icao, call, sq, lat, lon, alt, track, velh, velv }) {
  return `#A:${icao},0,${call},${sq},${lat},${lon},${alt},${track},${velh},${velv},,,,,,1,00`;
}

const FLEET = [
  { icao: 'd00001', call: 'TBLA', sq: '1000', lat: 46.0, lon: 7.0, alt: 36000, track: 10, velh: 450, velv: -1000 },
  { icao: 'd00002', call: 'TBLB', sq: '2000', lat: 46.3, lon: 7.6, alt: 1500, track: 200, velh: 120, velv: 500 },
  { icao: 'd00003', call: 'TBLC', sq: '7000', lat: 46.6, lon: 8.2, alt: 12000, track: 95, velh: 300, velv: 0 },
  { icao: 'd00004', call: 'OTHER', sq: '0400', lat: 45.8, lon: 8.0, alt: 5000, track: 300, velh: 200, velv: 64 },
];
const IDS = FLEET.map((f) => f.icao.toUpperCase());

// Runs `act`, which zooms the map, and returns once the zoom has ended: were it animated, a view
// set before its end would be undone by it.
async function zoomEndsAfter(e, act) {
  await e.page.evaluate(() => {
    window.zoomEnded = false;
    pageState.map.once('zoomend', () => (window.zoomEnded = true));
  });
  await act();
  await e.waitFor(() => window.zoomEnded);
}

// The rows drawn in the table, top to bottom, as the user reads them.
function tableRows() {
  return [...document.querySelectorAll('#traffic-table-body .traffic-table-row')]
    .filter((r) => r.style.display !== 'none')
    .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
    .map((r) => [...r.children].map((c) => c.textContent));
}
const COLUMN = { system: 0, id: 1, name: 2, alt: 3, gs: 4, vs: 5, trk: 6, sqk: 7, source: 8, seen: 9 };
const column = (rows, name) => rows.map((r) => r[COLUMN[name]]);

let e;
let feed;

// The server sorts and filters: waits for its answer to be drawn, then says what the table shows.
async function expectColumn(name, want) {
  await e
    .waitFor(
      ([k, w]) =>
        JSON.stringify(
          [...document.querySelectorAll('#traffic-table-body .traffic-table-row')]
            .filter((r) => r.style.display !== 'none')
            .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
            .map((r) => r.children[k].textContent),
        ) === JSON.stringify(w),
      [COLUMN[name], want],
    )
    .catch(() => {}); // the assertion below tells what is drawn instead
  assert.deepEqual(column(await e.page.evaluate(tableRows), name), want);
}

describe('the traffic table and the remembered view', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it(
    'first visit: the map moves to the traffic when it first shows',
    async () => {
      assert.equal(await e.page.evaluate(() => localStorage.getItem('tarvelo.view')), null);
      assert.equal(await e.page.evaluate(() => pageState.map.getZoom()), 3); // the whole world, at the lowest zoom
      const send = () => e.peer.send(...FLEET.map(adsbMoving));
      send();
      feed = feedEvery(send, 3000);
      await e.waitFor((ids) => ids.every((id) => !!pageState.aircraftMarkers[id]), IDS);
      await e.waitFor(() => pageState.map.getZoom() > 3);
      const view = await e.page.evaluate((fleet) => {
        const b = pageState.map.getBounds();
        return { zoom: pageState.map.getZoom(), all: fleet.every((f) => b.contains([f.lat, f.lon])) };
      }, FLEET);
      assert.ok(view.all, 'every object is in view');
      assert.ok(view.zoom >= 6 && view.zoom <= 10, 'zoomed to the traffic, not to one object: ' + view.zoom);
    },
  );
  it(
    'the T key opens the table beside the map with every object and its figures in feet and knots',
    async () => {
      await e.page.click('#map', { position: { x: 5, y: 790 } });
      await e.page.keyboard.press('t');
      await e.waitFor(() => document.getElementById('traffic-table-panel').classList.contains('open'));
      await e.waitFor(() => document.querySelectorAll('#traffic-table-body .traffic-table-row:not([style*="none"])').length === 4);
      const layout = await e.page.evaluate(() => ({
        panel: document.getElementById('traffic-table-panel').getBoundingClientRect().left,
        map: document.getElementById('map').getBoundingClientRect().right,
        head: [...document.querySelectorAll('.traffic-table-head span')].map((s) => s.textContent),
        count: document.getElementById('traffic-table-count').textContent,
      }));
      assert.equal(layout.map, layout.panel, 'the map ends where the panel starts');
      assert.deepEqual(layout.head, ['System', 'ID', 'Callsign', 'Alt [ft]', 'GS [kt]', 'V/S [ft/min]', 'Trk', 'Sqk', 'Source', 'Seen [s]']);
      assert.equal(layout.count, '4 shown, 0 not shown');
      const rows = await e.page.evaluate(tableRows);
      const a = rows.find((r) => r[COLUMN.id] === 'D00001');
      assert.deepEqual(a.slice(0, 9), ['ADS-B', 'D00001', 'TBLA', '36000', '450', '-1000', '10', '1000', '']);
      assert.ok(Number(a[COLUMN.seen]) >= 0 && Number(a[COLUMN.seen]) < 45);
      // A key typed into a text field is text, not the table's key.
      await e.page.fill('#popup-search-input', '');
      await e.page.type('#popup-search-input', 't');
      assert.equal(await e.page.evaluate(() => pageState.trafficTable.isOpen()), true);
      await e.page.fill('#popup-search-input', '');
    },
  );
  it(
    'a click on a column heading sorts by it, a second click reverses it',
    async () => {
      await e.page.click('.traffic-table-head span[data-key="altitude"]');
      await expectColumn('alt', ['1500', '5000', '12000', '36000']);
      await e.page.click('.traffic-table-head span[data-key="altitude"]');
      await expectColumn('alt', ['36000', '12000', '5000', '1500']);
      assert.equal(await e.page.textContent('.traffic-table-head span[data-key="altitude"]'), 'Alt [ft] \u25BC');
      await e.page.click('.traffic-table-head span[data-key="name"]');
      await expectColumn('name', ['OTHER', 'TBLA', 'TBLB', 'TBLC']);
      await e.page.click('.traffic-table-head span[data-key="squawk"]');
      await expectColumn('sqk', ['0400', '1000', '2000', '7000']);
      // The order holds across live updates.
      await e.page.waitForResponse((r) => r.url().includes('/api/objects'));
      await e.page.waitForResponse((r) => r.url().includes('/api/objects'));
      assert.deepEqual(column(await e.page.evaluate(tableRows), 'sqk'), ['0400', '1000', '2000', '7000']);
    },
  );
  it(
    'the text filter and the type switches narrow the table, and the count says how many are left out',
    async () => {
      await e.page.fill('#traffic-table-filter', 'tbl');
      await e.waitFor(() => document.getElementById('traffic-table-count').textContent === '3 shown, 1 not shown');
      await expectColumn('name', ['TBLA', 'TBLB', 'TBLC']);
      await e.page.fill('#traffic-table-filter', 'd00004');
      await expectColumn('id', ['D00004']);
      await e.page.fill('#traffic-table-filter', 'nothing like it');
      await expectColumn('id', []);
      assert.equal(await e.page.textContent('#traffic-table-count'), '0 shown, 4 not shown');
      await e.page.fill('#traffic-table-filter', '');
      await openMenu(e);
      await e.page.uncheck('#cb1');
      await e.waitFor(() => document.getElementById('traffic-table-count').textContent === '0 shown, 4 not shown');
      await e.page.check('#cb1');
      await e.waitFor(() => document.getElementById('traffic-table-count').textContent === '4 shown, 0 not shown');
      await closeMenu(e);
    },
  );
  it(
    'a row click centres the map on the object, opens its popup and marks the row',
    async () => {
      await e.page.evaluate(() => pageState.map.setView([46.2, 7.5], 7, { animate: false }));
      await zoomEndsAfter(e, () => e.page.click('#traffic-table-body .traffic-table-row[data-id="D00003"]'));
      await e.waitFor(() => pageState.searchPopup && pageState.searchPopup.isOpen() && pageState.searchPopupId === 'D00003');
      const view = await e.page.evaluate(() => ({
        centre: pageState.map.getCenter().distanceTo([46.6, 8.2]),
        zoom: pageState.map.getZoom(),
      }));
      assert.ok(view.centre < 50, 'centred on the object: ' + view.centre + ' m away');
      assert.equal(view.zoom, 10);
      await e.waitFor(() => pageState.searchPopup.getContent().includes('TBLC'));
      await e.waitFor(() => {
        const marked = [...document.querySelectorAll('.traffic-table-row.selected')].map((r) => r.dataset.id);
        return marked.length === 1 && marked[0] === 'D00003';
      });
      await e.page.evaluate(() => pageState.searchPopup.close());
      await e.waitFor(() => document.querySelectorAll('.traffic-table-row.selected').length === 0);
    },
  );
  it(
    'the units choice changes the table, the distance tool and the trace legend; popups keep theirs',
    async () => {
      await e.page.evaluate(() => pageState.map.setView([46.2, 7.5], 8, { animate: false }));
      await openMenu(e);
      await e.page.click('text=Measure Distance');
      await closeMenu(e);
      const a = { x: 120, y: 200 };
      const b = { x: 300, y: 600 };
      await e.page.mouse.click(a.x, a.y);
      await e.page.mouse.click(b.x, b.y);
      await e.waitFor(() => document.querySelectorAll('.distance-tooltip').length === 1);
      const ll = await e.page.evaluate(([a, b]) => [pageState.map.containerPointToLatLng([a.x, a.y]), pageState.map.containerPointToLatLng([b.x, b.y])], [a, b]);
      const km = haversineKm(ll[0], ll[1]);
      const tooltip = () => e.page.textContent('.distance-tooltip');
      assert.equal(await tooltip(), km.toFixed(2) + ' km');

      await openMenu(e);
      await e.page.selectOption('#units-altitude', 'm');
      await e.page.selectOption('#units-speed', 'km/h');
      await e.page.selectOption('#units-vertical', 'm/s');
      await e.page.selectOption('#units-distance', 'NM');
      assert.equal(await tooltip(), (km / 1.852).toFixed(2) + ' NM');
      await e.page.selectOption('#units-distance', 'mi');
      assert.equal(await tooltip(), (km / 1.609344).toFixed(2) + ' mi');
      await closeMenu(e);

      const rows = await e.page.evaluate(tableRows);
      const row = rows.find((r) => r[COLUMN.id] === 'D00001');
      assert.equal(row[COLUMN.alt], String(Math.round(36000 * 0.3048)));
      assert.equal(row[COLUMN.gs], String(Math.round((450 * 1852) / 1000)));
      assert.equal(row[COLUMN.vs], ((-1000 * 0.3048) / 60).toFixed(1));
      assert.deepEqual(
        await e.page.evaluate(() => [...document.querySelectorAll('.traffic-table-head span')].slice(3, 6).map((s) => s.textContent)),
        ['Alt [m]', 'GS [km/h]', 'V/S [m/s]'],
      );

      // The trace legend of an aircraft, drawn in feet by the receiver's scale, now reads metres.
      await e.page.evaluate(() => pageModules.showTraceLegend('aircraft'));
      const legend = await e.page.evaluate(() => ({
        title: document.querySelector('.trace-legend div').textContent,
        labels: [...document.querySelectorAll('.trace-legend span')].map((s) => s.textContent),
      }));
      assert.equal(legend.title, 'Altitude [m]');
      assert.deepEqual(legend.labels, ['0', '305', '610', '1.5k', '3k', '6.1k', '9.1k', '12.2k']);
      await e.page.evaluate(() => pageModules.hideTraceLegend());

      // A popup is the receiver's own text, in the receiver's units.
      await zoomEndsAfter(e, () => e.page.click('#traffic-table-body .traffic-table-row[data-id="D00001"]'));
      await e.waitFor(() => pageState.searchPopupId === 'D00001' && pageState.searchPopup.getContent().includes('36000'));
      await e.page.evaluate(() => pageState.searchPopup.close());
    },
  );
  it(
    'the view survives a reload: place, map style, filters, units and the open table',
    async () => {
      await e.page.evaluate(() => pageState.map.setView([46.25, 7.75], 9, { animate: false }));
      await openMenu(e);
      await e.page.evaluate(() => document.getElementById('map-style-checkbox').click());
      await e.page.uncheck('#cb2');
      await closeMenu(e);
      await e.page.reload({ waitUntil: 'domcontentloaded' });
      await e.waitFor(() => typeof pageState !== 'undefined' && !!pageState.map && !!pageState.trafficTable);
      const state = await e.page.evaluate(() => ({
        lat: pageState.map.getCenter().lat,
        lon: pageState.map.getCenter().lng,
        zoom: pageState.map.getZoom(),
        osm: pageState.map.hasLayer(pageState.osmLayer) && !pageState.map.hasLayer(pageState.grayLayer),
        styleSwitch: document.getElementById('map-style-checkbox').checked,
        flarm: [document.getElementById('cb2').checked, pageState.trafficFilter.flarm],
        adsb: pageState.trafficFilter.adsb,
        units: ['altitude', 'speed', 'vertical', 'distance'].map((q) => document.getElementById('units-' + q).value),
        table: pageState.trafficTable.isOpen(),
      }));
      assert.ok(Math.abs(state.lat - 46.25) < 1e-6 && Math.abs(state.lon - 7.75) < 1e-6, JSON.stringify(state));
      assert.deepEqual(
        { ...state, lat: 0, lon: 0 },
        { lat: 0, lon: 0, zoom: 9, osm: true, styleSwitch: true, flarm: [false, false], adsb: true, units: ['m', 'km/h', 'm/s', 'mi'], table: true },
      );
      // The restored table is live and in the restored units.
      await e.waitFor(() => document.getElementById('traffic-table-count').textContent === '4 shown, 0 not shown');
      assert.equal(await e.page.textContent('.traffic-table-head span[data-key="altitude"]'), 'Alt [m]');
      // No traffic fit on a remembered view.
      await e.waitFor((ids) => ids.every((id) => !!pageState.aircraftMarkers[id]), IDS);
      assert.equal(await e.page.evaluate(() => pageState.map.getZoom()), 9);
    },
  );
  it(
    'a place in the address wins over the remembered one; the rest is still remembered',
    async () => {
      await e.page.goto(e.origin + '/?lat=50.5&lon=10.25&zoom=6', { waitUntil: 'domcontentloaded' });
      await e.waitFor(() => typeof pageState !== 'undefined' && !!pageState.map && !!pageState.trafficTable);
      await e.waitFor((ids) => ids.every((id) => !!pageState.aircraftMarkers[id]), IDS);
      const state = await e.page.evaluate(() => ({
        centre: [pageState.map.getCenter().lat, pageState.map.getCenter().lng],
        zoom: pageState.map.getZoom(),
        table: pageState.trafficTable.isOpen(),
        altitude: document.getElementById('units-altitude').value,
      }));
      assert.deepEqual(state, { centre: [50.5, 10.25], zoom: 6, table: true, altitude: 'm' });
      // A broken place in the address is ignored, not obeyed.
      await e.page.goto(e.origin + '/?lat=north&lon=&zoom=x', { waitUntil: 'domcontentloaded' });
      await e.waitFor(() => typeof pageState !== 'undefined' && !!pageState.map && !!pageState.trafficTable);
      assert.deepEqual(
        await e.page.evaluate(() => [pageState.map.getCenter().lat, pageState.map.getCenter().lng, pageState.map.getZoom()]),
        [50.5, 10.25, 6],
      );
      // The T key closes the table, and that too is remembered.
      await e.page.click('#map', { position: { x: 5, y: 790 } });
      await e.page.keyboard.press('T');
      assert.equal(await e.page.evaluate(() => pageState.trafficTable.isOpen()), false);
      assert.equal(await e.page.evaluate(() => document.getElementById('map').getBoundingClientRect().right), 1200);
      await e.page.reload({ waitUntil: 'domcontentloaded' });
      await e.waitFor(() => typeof pageState !== 'undefined' && !!pageState.map && !!pageState.trafficTable);
      assert.equal(await e.page.evaluate(() => pageState.trafficTable.isOpen()), false);
      clearInterval(feed);
    },
  );
  it(
    'with hundreds of objects the page holds only the rows in view; a scroll and an opened popup bring theirs',
    async () => {
      const many = Array.from({ length: 300 }, (_, i) =>
        adsbMoving({
          icao: 'e' + String(i).padStart(5, '0'),
          call: 'MANY' + i,
          sq: '1200',
          lat: 47 + (i % 20) * 0.05,
          lon: 9 + Math.floor(i / 20) * 0.05,
          alt: 1000 + i * 100,
          track: 90,
          velh: 100,
          velv: 0,
        }),
      );
      e.peer.send(...many);
      await e.waitFor(() => !!pageState.aircraftMarkers['E00299']);
      await e.page.click('#map', { position: { x: 5, y: 790 } });
      await e.page.keyboard.press('t');
      await e.page.fill('#traffic-table-filter', 'many');
      await e.page.click('.traffic-table-head span[data-key="altitude"]');
      const answer = await e.page.waitForResponse((r) => r.url().includes('/api/objects') && r.url().includes('sort=altitude'));
      await e.waitFor(() => /^300 shown, \d+ not shown$/.test(document.getElementById('traffic-table-count').textContent));
      const url = new URL(answer.url());
      const data = await answer.json();
      assert.equal(url.searchParams.get('filter'), 'many');
      assert.equal(data.shown, 300);
      assert.equal(data.offset, 0);
      assert.ok(data.objects.length > 0 && data.objects.length < 300, 'only the rows in view travel: ' + data.objects.length);
      assert.equal(data.objects.length, Number(url.searchParams.get('count')));
      await e.waitFor(() => document.querySelector('#traffic-table-body .traffic-table-row[data-id="E00000"]') !== null);
      assert.ok((await e.page.evaluate(() => document.querySelectorAll('.traffic-table-row').length)) < 100);
      // The scroll area is that of all 300 rows.
      assert.equal(await e.page.evaluate(() => document.querySelector('#traffic-table-body').scrollHeight > 300 * 22), true);

      // To the end of the list: its rows are asked for and drawn.
      await e.page.evaluate(() => {
        const body = document.getElementById('traffic-table-body');
        body.scrollTop = body.scrollHeight;
      });
      await e.waitFor(() => {
        const row = document.querySelector('.traffic-table-row[data-id="E00299"]');
        return row !== null && row.style.display !== 'none';
      });
      const rows = await e.page.evaluate(tableRows);
      assert.equal(rows[rows.length - 1][COLUMN.name], 'MANY299');

      // Back at the top, a popup opened elsewhere brings its row into view, marked.
      await e.page.evaluate(() => (document.getElementById('traffic-table-body').scrollTop = 0));
      await e.waitFor(() => document.querySelector('.traffic-table-row[data-id="E00000"]:not([style*="none"])') !== null);
      await e.page.evaluate(() => pageState.focusObject('E00150'));
      await e.waitFor(() => {
        const row = document.querySelector('.traffic-table-row.selected[data-id="E00150"]');
        if (!row || row.style.display === 'none') return false;
        const body = document.getElementById('traffic-table-body').getBoundingClientRect();
        const r = row.getBoundingClientRect();
        return r.top >= body.top && r.bottom <= body.bottom;
      });
      await e.page.evaluate(() => pageState.searchPopup.close());
      await e.page.keyboard.press('T');
    },
  );
});
