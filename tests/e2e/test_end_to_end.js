// The whole program as a newcomer meets it: the demo receiver on a TCP port, the program started
// with that address on the command line, and the map page in a real browser. Every system the demo
// sends must come out of /api/aircraft and onto the page as markers, station views included.
'use strict';
const assert = require('node:assert/strict');
const path = require('path');
const os = require('os');
const fs = require('fs');
const { describe, it, after } = require('node:test');
const { closeOpen, httpGet, freePort, launchBrowser, closeAtEnd, WAIT_MS } = require('../page/harness');
const { startProcess, until } = require('./processes');

const ROOT = path.join(__dirname, '..', '..');
const PROGRAM = path.resolve(process.env.TARVELO_BIN || path.join(ROOT, 'build', 'app', 'TARVELO_V2'));
const DEMO = path.resolve(process.env.DEMO_RECEIVER_BIN || path.join(ROOT, 'build', 'tools-bin', 'demo_receiver'));
const STATIONS = ['GS-North', 'GS-Harbour', 'GS-Airfield'];

// Which system an answer's entry belongs to, by the icon the decoders gave it.
function systemOf(entry) {
  const icon = String(entry.icon || '');
  if (icon === 'doperator') return 'operator';
  if (icon === 'drone') return 'drone';
  if (icon === 'groundstation') return 'station';
  for (const prefix of ['uat', 'flarm', 'adsl']) if (icon.startsWith(prefix)) return prefix;
  return 'adsb';
}
const SYSTEMS = ['adsb', 'uat', 'flarm', 'adsl', 'drone', 'operator', 'station'];

async function aircraft(port, source = '') {
  const res = await httpGet(port, '/api/aircraft' + (source ? '?source=' + encodeURIComponent(source) : ''));
  assert.equal(res.status, 200, res.body);
  return JSON.parse(res.body).aircraft;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-e2e-'));
let demo, program, port, browser, page;
// One id of every system, taken from the program's answer.
const sample = {};

describe('the program with the demo receiver, end to end', () => {
  after(closeOpen);

  it(
    'the demo receiver listens and the program connects to it from the command line',
    async () => {
      demo = startProcess('demo receiver', DEMO, ['--port', '0', '--seed', '11'], dir);
      const demoPort = await until('the demo receiver says where it listens', async () => {
        const m = /listening on 127\.0\.0\.1:(\d+)/.exec(demo.output);
        if (demo.exited) throw new Error('demo receiver ended: ' + demo.output);
        return { done: !!m, value: m && Number(m[1]), seen: demo.output };
      });
      port = await freePort();
      program = startProcess('program', PROGRAM, ['--no-gui', '127.0.0.1', String(demoPort), '--port', String(port)], dir);
      await until('the map page is served', async () => {
        if (program.exited) throw new Error('the program ended:\n' + program.output.slice(-2000));
        const res = await httpGet(port, '/').catch(() => null);
        return { done: !!res && res.status === 200 && res.body.includes('/page/main.js'), seen: program.output.slice(-300) };
      });
      // The program asks for the demo's traffic: the demo sees one client.
      await until('the program connects to the demo receiver', async () => ({
        done: /client 127\.0\.0\.1 connected/.test(demo.output) || (await aircraft(port)).length > 0,
        seen: demo.output,
      }));
    },
  );
  it(
    '/api/aircraft lists objects of every system, each at a position near the demo centre',
    async () => {
      const list = await until('objects of every system', async () => {
        const l = await aircraft(port);
        const found = new Set(l.map(systemOf));
        return { done: SYSTEMS.every((s) => found.has(s)), value: l, seen: [...found].join(',') };
      });
      for (const e of list) {
        const sys = systemOf(e);
        if (sample[sys] === undefined && e.lat !== null) sample[sys] = e.unique_id;
        if (e.lat === null || e.lat === undefined) continue;
        // A station without a GNSS fix yet (the demo's third one, for its first 30 s) stands at 0, 0.
        if (sys === 'station' && e.lat === 0 && e.lon === 0) continue;
        // The demo's default centre is 52.3667, 9.7167 with a 40 km roaming radius.
        assert.ok(Math.abs(e.lat - 52.3667) < 1.5 && Math.abs(e.lon - 9.7167) < 2.5, JSON.stringify(e));
      }
      assert.deepEqual(Object.keys(sample).sort(), [...SYSTEMS].sort());
      // The stations are the demo's three, by name.
      const stations = list.filter((e) => systemOf(e) === 'station').map((e) => e.unique_id);
      for (const s of stations) assert.ok(STATIONS.some((n) => s.includes(n)), s);
      // The objects keep moving: a later answer shows an aircraft somewhere else.
      const id = sample.adsb;
      const first = list.find((e) => e.unique_id === id);
      await until('an ADS-B aircraft moves', async () => {
        const now = (await aircraft(port)).find((e) => e.unique_id === id);
        return { done: !!now && (now.lat !== first.lat || now.lon !== first.lon), seen: JSON.stringify(now) };
      });
    },
  );
  it(
    'each ground station has its own view: filtered answers hold only what that station heard',
    async () => {
      const all = new Set((await aircraft(port)).map((e) => e.unique_id));
      for (const station of STATIONS) {
        const view = await until(`traffic heard by ${station}`, async () => {
          const l = await aircraft(port, station.toLowerCase());
          return { done: l.some((e) => systemOf(e) !== 'station'), value: l, seen: l.length };
        });
        for (const e of view) assert.equal(String(e.source).toLowerCase(), station.toLowerCase(), JSON.stringify(e));
        // A station hears a few objects of its payload turns, never the whole sky.
        assert.ok(view.length < all.size, `${station} lists ${view.length} of ${all.size}`);
      }
      // The direct feed's objects carry no station.
      const direct = (await aircraft(port)).filter((e) => e.source === null);
      assert.ok(direct.length > 0);
    },
  );
  it(
    'the map page shows a marker of every system with its icon',
    async () => {
      browser = closeAtEnd(await launchBrowser());
      page = await browser.context.newPage();
      const pageErrors = [];
      page.on('pageerror', (e) => pageErrors.push(String(e)));
      await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'domcontentloaded', timeout: WAIT_MS });
      const ids = Object.values(sample);
      // The sampled objects may have fallen silent since; any object of the system will do.
      const shown = await until('markers of every system on the map', async () => {
        const markers = await page.evaluate(() =>
          Object.entries(window.pageState ? pageState.aircraftMarkers : {}).map(([id, m]) => {
            // Markers are painted on one canvas layer from the icon images it loads.
            const icon = pageState.markerLayer ? pageState.markerLayer.images.get(m.iconName) : null;
            const painted = !!pageState.markerLayer && !!pageState.markerLayer.paintedAt(m);
            return { id, icon: m.iconName, src: icon ? icon.image.getAttribute('src') : null, painted };
          }),
        );
        const found = new Set(markers.filter((m) => m.painted).map((m) => systemOf({ icon: m.icon })));
        return { done: SYSTEMS.every((s) => found.has(s)), value: markers, seen: [...found].join(',') + ' of ' + ids.length };
      });
      for (const m of shown) assert.equal(m.src, `/static/${m.icon}.png`, JSON.stringify(m));
      // Every drawn icon is really served.
      for (const icon of new Set(shown.map((m) => m.icon))) {
        const res = await httpGet(port, `/static/${icon}.png`);
        assert.equal(res.status, 200, icon);
      }
      assert.deepEqual(pageErrors, []);
    },
  );
  it(
    'the page\'s source filter shows one station\'s view',
    async () => {
      // The filter is in the menu, whose controls are out of reach while it is closed.
      await page.click('#hamburger-menu-button');
      await page.waitForFunction(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().left === 0);
      await page.fill('#source-filter-input', 'gs-harbour');
      // After the filter, every marker is an object that station heard (or the station itself).
      await until('the map narrowed to GS-Harbour', async () => {
        const markers = await page.evaluate(() => Object.keys(pageState.aircraftMarkers));
        const heard = new Set((await aircraft(port, 'gs-harbour')).map((e) => e.unique_id));
        const outside = markers.filter((id) => !heard.has(id));
        return { done: markers.length > 0 && outside.length === 0, seen: `${markers.length} markers, outside: ${outside.join(',')}` };
      });
      const all = await aircraft(port);
      const markers = await page.evaluate(() => Object.keys(pageState.aircraftMarkers).length);
      assert.ok(markers < all.length, `${markers} markers of ${all.length} objects`);
    },
  );
  it(
    'the program and the demo receiver stop cleanly on SIGTERM',
    async () => {
      await browser.close();
      await program.close();
      assert.equal(program.exitCode, 0, program.output.slice(-2000));
      // The demo saw its client go.
      await until('the demo receiver notices the program left', async () => ({
        done: /disconnected after \d+ lines/.test(demo.output),
        seen: demo.output.slice(-300),
      }));
      await demo.close();
      assert.equal(demo.exitCode, 0, demo.output);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  );
});
