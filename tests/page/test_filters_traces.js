// Type switches, the source text and the altitude-coloured trace of a selected object.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, adsb, iconCentre, clickIcon, feedEvery } = require('./harness');

const station = (src, icao, call, lat, lon, alt) =>
  JSON.stringify({ ver: 1, src, adsb: [{ icao, call, lat, lon, track: 45, baroAlt: alt, ecat: 1 }] });
const ADSL = '#ADSLT:77AA01,1,0,0,46.3,7.3,500,90,10,0,,,4,0,,,,,,,,';
const GS = JSON.stringify({ ver: 1, src: 'gs2l', gnss: { fix: 1, lat: 46.2, lon: 7.2 } });

function hslToRgb(h, s, l) {
  s /= 100;
  l /= 100;
  const k = (n) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n) => Math.round(255 * (l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)))));
  return [f(0), f(8), f(4)];
}

async function openMenu(e) {
  await e.page.click('.leaflet-control-custom:has-text("☰")');
  await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().left === 0);
}
async function closeMenu(e) {
  await e.page.click('#hamburger-menu-close');
  await e.waitFor(() => getComputedStyle(document.getElementById('hamburger-menu-backdrop')).display === 'none');
}
const shown = (e) => e.page.evaluate(() => Object.keys(pageState.aircraftMarkers).sort());

let e;
let feed;
describe('type and source filters, traces', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it(
    'switching a type off removes its markers and popups; objects of no group stay',
    async () => {
      const send = () =>
        e.peer.send(
          station('GS2L-North', 'd00001', 'SRC1', 46.0, 7.0, 3000),
          station('other', 'd00002', 'SRC2', 46.1, 7.6, 3000),
          ADSL,
          GS,
        );
      send();
      feed = feedEvery(send, 2000);
      const all = ['D00001', 'D00002', 'adsl_77AA01_1', 'gsgs2l'];
      await e.waitFor((ids) => ids.every((id) => pageState.aircraftMarkers[id]), all);
      await e.waitPainted('D00002');
      await e.page.evaluate(clickIcon, 'D00002');
      await e.waitFor(() => pageState.openPopupIds().includes('D00002'));

      await openMenu(e);
      await e.page.uncheck('#cb1');
      await e.waitFor(() => !pageState.aircraftMarkers['D00001'] && !pageState.aircraftMarkers['D00002']);
      assert.deepEqual(await shown(e), ['adsl_77AA01_1', 'gsgs2l']);
      assert.equal(await e.page.evaluate(() => 'D00002' in pageState.aircraftPopups), false);
      await e.page.uncheck('#cb5');
      await e.waitFor(() => !pageState.aircraftMarkers['gsgs2l']);
      assert.deepEqual(await shown(e), ['adsl_77AA01_1']);
      assert.deepEqual(
        await e.page.evaluate(() => pageState.trafficFilter),
        { adsb: false, flarm: true, uat: true, rid: true, groundstation: false, sourceQuery: '' },
      );
      await e.page.check('#cb1');
      await e.page.check('#cb5');
      await e.waitFor((ids) => ids.every((id) => pageState.aircraftMarkers[id]), all);
    },
  );
  it(
    'the source text, trimmed and lower-cased, keeps only what matching stations hear',
    async () => {
      await e.page.fill('#source-filter-input', '  GS2L  ');
      assert.equal(await e.page.evaluate(() => pageState.trafficFilter.sourceQuery), 'gs2l');
      await e.waitFor(() => !pageState.aircraftMarkers['D00002'] && !pageState.aircraftMarkers['adsl_77AA01_1']);
      assert.deepEqual(await shown(e), ['D00001', 'gsgs2l']);
      await e.page.fill('#source-filter-input', '');
      await e.waitFor(() => Object.keys(pageState.aircraftMarkers).length === 4);
    },
  );
  it(
    'a selected object draws its trace in altitude colours, fetching only newer points',
    async () => {
      const tracks = [];
      e.page.on('request', (r) => {
        if (r.url().includes('/api/track')) tracks.push(new URL(r.url()));
      });
      await e.page.check('#show-traces-checkbox');
      await closeMenu(e);
      // With traces on, a click on the marker selects it.
      const box = await e.page.evaluate(() => {
        pageState.map.setView([46.0, 7.0], 9, { animate: false });
        return true;
      });
      assert.ok(box);
      await e.page.waitForTimeout(300);
      const icon = await e.page.evaluate(iconCentre, 'D00001');
      await e.page.mouse.click(icon.x, icon.y);
      await e.waitFor(() => pageState.selectedAircraft === 'D00001' && pageModules.traceLayer.count() >= 1);
      const legend = await e.page.evaluate(() => {
        const box = document.querySelector('.trace-legend');
        return { title: box.firstChild.textContent, labels: [...box.querySelectorAll('span')].map((s) => s.textContent) };
      });
      assert.deepEqual(legend, { title: 'Altitude [ft]', labels: ['0', '1k', '2k', '5k', '10k', '20k', '30k', '40k'] });

      clearInterval(feed);
      e.peer.send(station('GS2L-North', 'd00001', 'SRC1', 46.01, 7.01, 1500));
      await e.waitFor(() => pageModules.traceLayer.dots.some((d) => d[0] === 46.01));
      const dot = await e.page.evaluate(() => {
        const d = pageModules.traceLayer.dots.find((x) => x[0] === 46.01);
        const canvas = document.querySelector('.leaflet-overlay-pane canvas.leaflet-zoom-hide');
        const p = pageState.map.latLngToContainerPoint([d[0], d[1]]);
        const ratio = window.devicePixelRatio || 1;
        const px = canvas.getContext('2d').getImageData(Math.round(p.x * ratio), Math.round(p.y * ratio), 1, 1).data;
        return { colour: d[2], pixel: [...px], pointer: getComputedStyle(canvas).pointerEvents };
      });
      assert.equal(dot.colour, 'hsl(189, 90%, 45%)');
      assert.equal(dot.pointer, 'none');
      const want = hslToRgb(189, 90, 45);
      assert.ok(dot.pixel[3] > 150, 'the dot is painted: ' + dot.pixel);
      for (let i = 0; i < 3; i++) assert.ok(Math.abs(dot.pixel[i] - want[i]) <= 8, `pixel ${dot.pixel} vs ${want}`);

      // Later fetches start from the cursor of the previous answer.
      assert.equal(tracks[0].searchParams.get('since'), '0');
      assert.equal(tracks[0].searchParams.get('id'), 'D00001');
      assert.ok(tracks.some((u) => Number(u.searchParams.get('since')) > 0), 'a fetch after the cursor');
      const count = await e.page.evaluate(() => pageModules.traceLayer.count());
      assert.ok(count >= 2 && count <= 3, 'each point is added once, got ' + count);
    },
  );
  it(
    'changing the source text restarts the trace under that source',
    async () => {
      const tracks = [];
      e.page.on('request', (r) => {
        if (r.url().includes('/api/track')) tracks.push(new URL(r.url()));
      });
      await openMenu(e);
      await e.page.fill('#source-filter-input', 'GS2L');
      await e.waitFor(() => pageModules.traceState.record.source === 'gs2l');
      assert.ok(tracks.some((u) => u.searchParams.get('source') === 'gs2l' && u.searchParams.get('since') === '0'));
    },
  );
  it(
    'switching traces off removes the dots and the legend; on again fetches the same object from the start',
    async () => {
      await e.page.uncheck('#show-traces-checkbox');
      const off = await e.page.evaluate(() => ({
        canvas: document.querySelectorAll('.leaflet-overlay-pane canvas').length,
        legend: document.querySelectorAll('.trace-legend').length,
        selected: pageState.selectedAircraft,
        count: pageModules.traceLayer.count(),
      }));
      assert.deepEqual(off, { canvas: 0, legend: 0, selected: 'D00001', count: 0 });
      await e.page.fill('#source-filter-input', '');
      const tracks = [];
      e.page.on('request', (r) => {
        if (r.url().includes('/api/track')) tracks.push(new URL(r.url()));
      });
      await e.page.check('#show-traces-checkbox');
      await e.waitFor(() => pageModules.traceLayer.count() >= 2);
      assert.equal(tracks[0].searchParams.get('since'), '0');
      assert.equal(tracks[0].searchParams.get('id'), 'D00001');
    },
  );
  it(
    'colour scales, legend labels and trimming in batches of a tenth',
    async () => {
      const r = await e.page.evaluate(() => {
        const out = {};
        out.hues = [1500, 45000, -200].map((v) => pageModules.altitudeColor('aircraft', v));
        out.fraction = pageModules.altitudeFraction('aircraft', 1500);
        out.unknown = pageModules.altitudeColor('no-such-scale', 1500);
        pageModules.showTraceLegend('flarm');
        const box = document.querySelector('.trace-legend');
        box.dataset.mark = 'kept';
        out.flarm = [box.firstChild.textContent, ...[...box.querySelectorAll('span')].map((s) => s.textContent)];
        pageModules.showTraceLegend(pageModules.ALTITUDE_SCALES.flarm);
        out.notRedrawn = box.querySelector('div').textContent === 'Altitude [m]' && box.dataset.mark === 'kept';
        const bar = box.children[1];
        out.bar = [bar.style.width, bar.style.height, bar.style.background.startsWith('linear-gradient')];
        pageModules.showTraceLegend('drone');
        out.drone = [box.firstChild.textContent, ...[...box.querySelectorAll('span')].map((s) => s.textContent)];
        const layer = new pageModules.TraceLayer();
        const dots = Array.from({ length: 6600 }, (unused, i) => [0, i, 'gray']);
        layer.add(dots);
        layer.keepNewest(6000);
        out.at6600 = layer.count();
        layer.add([[0, 6600, 'gray']]);
        layer.keepNewest(6000);
        out.at6601 = [layer.count(), layer.dots[0][1]];
        return out;
      });
      assert.deepEqual(r.hues, ['hsl(189, 90%, 45%)', 'hsl(0, 90%, 45%)', 'hsl(240, 90%, 45%)']);
      assert.ok(Math.abs(r.fraction - 1.5 / 7) < 1e-9);
      assert.equal(r.unknown, 'hsl(189, 90%, 45%)');
      assert.deepEqual(r.flarm, ['Altitude [m]', '0', '300', '600', '1.5k', '3k', '6k', '9k', '12k']);
      assert.ok(r.notRedrawn);
      assert.deepEqual(r.bar, ['210px', '10px', true]);
      assert.deepEqual(r.drone, ['Height [m]', '0', '20', '40', '60', '80', '100', '120']);
      assert.equal(r.at6600, 6600);
      assert.deepEqual(r.at6601, [6000, 601]);
      assert.deepEqual(e.pageErrors, []);
      await e.close();
    },
  );
});
