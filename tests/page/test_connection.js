// The page's link to the program: the live socket, the fallback poll while it is down, the
// reconnect delay, the watchdog's partner the visibility handler, and recovery.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, adsb } = require('./harness');

let e;
const sockets = [];
describe('the page and its link to the program', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it(
    'with the program stopped the page polls every 500 ms, reconnects every 2 s and keeps its markers',
    async () => {
      e.page.on('websocket', () => sockets.push(Date.now()));
      e.peer.send(adsb({ icao: 'aa0001', lat: 48, lon: 9, track: 45 }));
      await e.waitFor(() => !!pageState.aircraftMarkers['AA0001'] && pageState.socketIsOpen());
      await e.stopBackend();
      await e.waitFor(() => !pageState.socketIsOpen());
      const stoppedAt = Date.now();
      const errorsBefore = e.consoleErrors.filter((t) => t.startsWith('Aircraft fetch error:')).length;
      await e.page.waitForTimeout(5000);
      const fetchErrors = e.consoleErrors.filter((t) => t.startsWith('Aircraft fetch error:')).length - errorsBefore;
      const attempts = sockets.filter((t) => t >= stoppedAt);
      assert.ok(fetchErrors >= 4 && fetchErrors <= 11, `fetch errors in 5 s: ${fetchErrors}`);
      assert.ok(attempts.length >= 1 && attempts.length <= 3, `socket attempts in 5 s: ${attempts.length}`);
      for (let i = 1; i < attempts.length; i++) assert.ok(attempts[i] - attempts[i - 1] >= 1500, 'attempts 2 s apart');
      assert.ok(await e.page.evaluate(() => !!pageState.aircraftMarkers['AA0001']));
    },
  );
  it(
    'a page that becomes visible again fetches and reconnects at once',
    async () => {
      const n = sockets.length;
      // Right after a failed attempt the next one is 2 s away.
      for (let i = 0; i < 60 && sockets.length === n; i++) await e.page.waitForTimeout(100);
      await e.page.waitForTimeout(200);
      const before = sockets.length;
      const fetched = e.page.waitForEvent('requestfailed', { predicate: (r) => r.url().includes('/api/aircraft'), timeout: 3000 });
      const t0 = Date.now();
      await e.page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await fetched;
      for (let i = 0; i < 20 && sockets.length === before; i++) await e.page.waitForTimeout(50);
      assert.ok(sockets.length > before, 'a new socket');
      assert.ok(sockets[before] - t0 < 1000, `reconnected after ${sockets[before] - t0} ms`);
    },
  );
  it(
    'when the program is back the socket reopens and updates flow again',
    async () => {
      await e.restartBackend();
      await e.peer.waitForClient();
      await e.waitFor(() => pageState.socketIsOpen(), null, 30000);
      e.peer.send(adsb({ icao: 'aa0001', lat: 48.5, lon: 9, track: 90 }));
      await e.waitFor(() => pageState.aircraftMarkers['AA0001'] && pageState.aircraftMarkers['AA0001'].getLatLng().lat === 48.5);
      assert.deepEqual(e.pageErrors, []);
      await e.close();
    },
  );
});
