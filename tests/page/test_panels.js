// The local page's log switches, log viewer and connection list; About, "Quit App"; and the
// page a remote browser gets, which has none of the local panels.
'use strict';
const assert = require('node:assert/strict');
const os = require('os');
const path = require('path');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, adsb, httpGet } = require('./harness');

const MISSING_PIPE = path.join(os.tmpdir(), `tarvelo-no-such-dir-${process.pid}`, '<b>feed</b>.pipe');
const LOCAL_ONLY = ['/api/connections', '/api/show-gui', '/api/save-log', '/api/log-settings', '/api/debug-log', '/api/traffic-log'];

async function openMenu(e) {
  await e.page.click('.leaflet-control-custom:has-text("☰")');
  await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().left === 0);
}

let e;
describe('the panels of the local page', () => {
  before(async () => {
    e = await env({ extraYaml: `- filepath: '${MISSING_PIPE}'\n` });
  });
  after(closeOpen);

  it(
    'the log switches show the server state and switch it, taking all three from the answer',
    async () => {
      const server = JSON.parse((await httpGet(e.backend.port, '/api/log-settings')).body);
      // A switch that is on in the program shows checked once the page has read the settings.
      await e.page.waitForResponse((r) => r.url().endsWith('/api/log-settings')).catch(() => {});
      await e.waitFor(
        (s) => document.getElementById('save-log-checkbox').checked === s.saveDebugLog &&
          document.getElementById('save-traffic-log-checkbox').checked === s.saveTrafficLog &&
          document.getElementById('console-traffic-checkbox').checked === s.consoleTraffic,
        server,
      );
      const boxes = await e.page.evaluate(() =>
        ['save-log-checkbox', 'save-traffic-log-checkbox', 'console-traffic-checkbox'].map((id) => {
          const b = document.getElementById(id);
          return [b.dataset.setting, b.checked, b.closest('label').textContent.trim(), b.closest('label').title];
        }),
      );
      assert.deepEqual(boxes, [
        ['saveDebugLog', server.saveDebugLog, 'Save debug log', 'Connections, errors and other events, written to debug.log'],
        ['saveTrafficLog', server.saveTrafficLog, 'Save traffic log', 'Every decoded frame, written to traffic.log (grows fast)'],
        ['consoleTraffic', server.consoleTraffic, 'Traffic in console', "Print every decoded frame in the app's console window"],
      ]);
      await openMenu(e);
      const posted = e.page.waitForRequest((r) => r.url().endsWith('/api/log-settings') && r.method() === 'POST');
      await e.page.click('#save-log-checkbox');
      const req = await posted;
      assert.equal(req.headers()['content-type'], 'application/json');
      assert.deepEqual(JSON.parse(req.postData()), { saveDebugLog: !server.saveDebugLog });
      await req.response();
      const now = JSON.parse((await httpGet(e.backend.port, '/api/log-settings')).body);
      assert.equal(now.saveDebugLog, !server.saveDebugLog);
      const shown = await e.page.evaluate(() =>
        ['save-log-checkbox', 'save-traffic-log-checkbox', 'console-traffic-checkbox'].map((id) => document.getElementById(id).checked),
      );
      assert.deepEqual(shown, [now.saveDebugLog, now.saveTrafficLog, now.consoleTraffic]);
    },
  );
  it(
    'the connection list shows each source, its state and its texts as plain text',
    async () => {
      const port = e.peer.port;
      await e.waitFor(() => document.getElementById('connection-status-list').children.length === 2);
      await e.waitFor((p) => document.getElementById('connection-status-list').textContent.includes(`127.0.0.1:${p}`), port);
      e.peer.send(adsb({ icao: 'f00001', lat: 40, lon: 5 }));
      await e.waitFor(() => /Connected \(data \d+s ago\)/.test(document.getElementById('connection-status-list').children[0].textContent), null, 20000);
      const blocks = await e.page.evaluate(() =>
        [...document.getElementById('connection-status-list').children].map((b) => ({
          text: b.textContent,
          dot: getComputedStyle(b.firstChild).backgroundColor,
          bold: b.querySelector('b').textContent,
          elements: b.querySelectorAll('*').length,
        })),
      );
      assert.match(blocks[0].text, new RegExp(`^TCP: 127\\.0\\.0\\.1:${port} \u2014 Connected \\(data \\d+s ago\\)$`));
      assert.equal(blocks[0].dot, 'rgb(46, 204, 113)');
      assert.equal(blocks[1].bold, 'Pipe');
      assert.ok(blocks[1].text.startsWith('Pipe: ' + MISSING_PIPE + ' \u2014 '), blocks[1].text);
      assert.match(blocks[1].text, / \u2014 (Error: .+|Connecting\.\.\.)$/);
      assert.ok(['rgb(231, 76, 60)', 'rgb(187, 187, 187)'].includes(blocks[1].dot), blocks[1].dot);
      assert.equal(blocks[1].elements, 2, 'only the dot and the bold kind are elements');
    },
  );
  it(
    'the connection list says how many lines a source dropped, once there are any',
    async () => {
      const port = e.peer.port;
      assert.doesNotMatch(await e.page.evaluate(() => document.getElementById('connection-status-list').textContent), /dropped/);
      // Longer than any line a receiver sends: the program drops and counts each.
      const overlong = 'x'.repeat(2 * 1024 * 1024);
      e.peer.send(overlong, overlong, adsb({ icao: 'f00002', lat: 41, lon: 5 }));
      await e.waitFor(() => / lines dropped$/.test(document.getElementById('connection-status-list').children[0].textContent), null, 20000);
      const texts = await e.page.evaluate(() => [...document.getElementById('connection-status-list').children].map((b) => b.textContent));
      assert.match(texts[0], new RegExp(`^TCP: 127\\.0\\.0\\.1:${port} \u2014 Connected \\(data \\d+s ago\\), 2 lines dropped$`));
      assert.doesNotMatch(texts[1], /dropped/, 'a source that dropped nothing says nothing about it');
    },
  );
  it(
    'the log viewer shows the route text as plain text, newest lines in view, and closes',
    async () => {
      await e.page.click('text=View Traffic Log');
      await e.waitFor(() => getComputedStyle(document.getElementById('debug-log-modal')).display === 'flex');
      const expected = (await httpGet(e.backend.port, '/api/traffic-log')).body;
      const view = await e.page.evaluate(() => {
        const c = document.getElementById('debug-log-content');
        return {
          title: document.getElementById('debug-log-title').textContent,
          text: c.textContent,
          children: c.children.length,
          z: getComputedStyle(document.getElementById('debug-log-modal')).zIndex,
          atEnd: c.scrollTop + c.clientHeight >= c.scrollHeight - 2,
        };
      });
      assert.equal(view.title, 'Traffic Log');
      assert.ok(expected.startsWith(view.text) || view.text === expected, 'shows what the route answers');
      assert.equal(view.children, 0);
      assert.equal(view.z, '10001');
      assert.ok(view.atEnd);
      await e.page.click('#debug-log-close');
      assert.equal(await e.page.evaluate(() => getComputedStyle(document.getElementById('debug-log-modal')).display), 'none');

      await e.page.click('text=View Debug Log');
      await e.waitFor(() => getComputedStyle(document.getElementById('debug-log-modal')).display === 'flex');
      assert.equal(await e.page.textContent('#debug-log-title'), 'Debug Log');
      assert.equal(await e.page.evaluate(() => document.getElementById('debug-log-content').children.length), 0);
      await e.page.mouse.click(10, 10); // the overlay outside the dialog box
      assert.equal(await e.page.evaluate(() => getComputedStyle(document.getElementById('debug-log-modal')).display), 'none');
    },
  );
  it(
    '"Connection Settings" explains the configuration file when the program has no window',
    async () => {
      await e.page.click('text=Connection Settings (MQTT / TCP / USB)');
      for (let i = 0; i < 50 && !e.dialogs.length; i++) await e.page.waitForTimeout(100);
      assert.equal(
        e.dialogs.at(-1),
        'Connections are configured via a config.yaml file (or command-line arguments) passed when starting TARVELO_V2 -- see the "Configuration file" section of the user manual. There is no in-app editor yet.',
      );
    },
  );
  it(
    'the About box shows the version of the favicon link and the icon credit',
    async () => {
      await e.page.click('text=About Tarvelo 2');
      const about = await e.page.evaluate(() => {
        const modal = document.getElementById('app-info-modal');
        const box = modal.firstChild;
        return {
          shown: getComputedStyle(modal).display,
          z: getComputedStyle(modal).zIndex,
          lines: [...box.children].map((c) => c.textContent),
          favicon: new URL(document.querySelector('link[rel="icon"]').href).searchParams.get('v'),
        };
      });
      assert.equal(about.shown, 'flex');
      assert.equal(about.z, '10000');
      assert.equal(about.lines[0], 'TARVELO_V2');
      assert.equal(about.lines[1], 'Version: ' + about.favicon);
      assert.match(about.lines[2], /^Created by: .+/);
      assert.equal(about.lines[3], 'Company: Quorvane');
      assert.match(about.lines[4], /Material Design Icons/);
      await e.page.click('#app-info-close');
      assert.equal(await e.page.evaluate(() => getComputedStyle(document.getElementById('app-info-modal')).display), 'none');
      const favicon = await e.page.evaluate(async () => {
        const r = await fetch(document.querySelector('link[rel="icon"]').href);
        return [r.status, (await r.arrayBuffer()).byteLength];
      });
      assert.equal(favicon[0], 200);
      assert.ok(favicon[1] > 1000);
      assert.deepEqual(e.pageErrors, []);
      await e.close();
    },
  );
});

describe('the page of a remote browser', () => {
  before(async () => {
    e = await env({ remote: true });
  });
  after(closeOpen);

  it(
    'a remote browser gets the map without the local panels and never calls the local routes',
    async () => {
      const calls = [];
      e.page.on('request', (r) => {
        const p = new URL(r.url()).pathname;
        if (LOCAL_ONLY.includes(p)) calls.push(p);
      });
      e.peer.send(adsb({ icao: 'f00002', lat: 41, lon: 6, track: 30 }));
      await e.waitFor(() => !!pageState.aircraftMarkers['F00002']);
      await e.page.reload({ waitUntil: 'domcontentloaded' });
      await e.waitFor(() => typeof pageState !== 'undefined' && !!pageState.map && !!document.getElementById('popup-search-input'));
      e.peer.send(adsb({ icao: 'f00002', lat: 41, lon: 6, track: 30 }));
      await e.waitFor(() => !!pageState.aircraftMarkers['F00002']);
      await e.page.waitForTimeout(3500); // longer than one connection-list refresh
      const page = await e.page.evaluate(() => ({
        local: ['save-log-checkbox', 'debug-log-modal', 'connection-status-list'].map((id) => !!document.getElementById(id)),
        display: [...document.getElementById('menu-section-display').children].map((c) => c.textContent.trim()),
        connection: document.getElementById('menu-section-connection').children.length,
        titles: [...document.querySelectorAll('.menu-section-label')].map((t) => t.textContent),
        footer: [...document.getElementById('menu-section-footer').children].map((c) => c.textContent.trim()),
        about: !!document.getElementById('app-info-modal'),
      }));
      assert.deepEqual(page, {
        local: [false, false, false],
        display: [
          'Show Traces',
          'AltitudeftmSpeedktkm/hmphVertical rateft/minm/sDistancekmNMmi',
          'Labels (L)',
          'Range rings (R)',
          'Coverage all altitudesbelow 3,000 m3,000 to 9,000 mabove 9,000 m',
          'Traffic table (T)',
          'Night viewAs the systemOnOff',
          'Mute alert sound',
        ],
        connection: 0,
        titles: ['Map type', 'Traffic filters', 'Display', 'Tools', 'Connection'],
        footer: ['About Tarvelo 2', 'Quit App', 'Keys (?)'],
        about: true,
      });
      assert.deepEqual(calls, []);
    },
  );
  it(
    '"Quit App" asks the browser to close the tab, then explains',
    async () => {
      await e.page.evaluate(() => {
        window.closeAsked = false;
        const close = window.close.bind(window);
        window.close = () => {
          window.closeAsked = true;
          close();
        };
      });
      await openMenu(e);
      await e.page.click('text=Quit App');
      for (let i = 0; i < 50 && !e.dialogs.includes('Please close this browser tab to quit.'); i++) {
        if (e.page.isClosed()) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      if (!e.page.isClosed()) {
        assert.ok(await e.page.evaluate(() => window.closeAsked));
        assert.ok(e.dialogs.includes('Please close this browser tab to quit.'));
      }
      assert.deepEqual(e.pageErrors, []);
      await e.close();
    },
  );
});
