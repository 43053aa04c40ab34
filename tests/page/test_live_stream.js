// The live stream read by a worker: the page's main thread gets only what changed, objects that
// did not change cost it nothing, filters still reach every object, and a page without workers
// (or whose worker gives out) reads the stream itself.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, adsb } = require('./harness');

// Counts, in the page, the `move` events of each named marker from now on.
function countMoves(ids) {
  window.movesSeen = {};
  for (const id of ids) {
    window.movesSeen[id] = 0;
    pageState.aircraftMarkers[id].on('move', () => window.movesSeen[id]++);
  }
}

// A page of its own on the same program, set up before its scripts run.
async function openPage(e, setUp) {
  const page = await e.page.context().newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.addInitScript(setUp);
  await page.goto(e.origin + '/', { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => typeof pageState !== 'undefined' && pageState.map instanceof L.Map);
  return { page, errors };
}

let e;
let step = 0;
// A new position of the moving object, so that each update really changes it.
const moveMover = () => {
  step++;
  e.peer.send(adsb({ icao: 'e00002', call: 'MOVER', lat: 47.2 + step / 1000, lon: 8.2, track: (10 * step) % 360, ecat: 1 }));
  return 47.2 + step / 1000;
};

describe('the live stream read by the stream worker', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it(
    'the stream is read by a worker and an object that did not change is left alone',
    async () => {
      // Sockets the page's own thread opens.
      await e.page.evaluate(() => {
        window.mainThreadSockets = 0;
        const Native = window.WebSocket;
        window.WebSocket = class extends Native {
          constructor(...args) {
            super(...args);
            window.mainThreadSockets++;
          }
        };
      });
      // Reconnect under the watch: the socket of the page's start was opened before it.
      await e.page.evaluate(() => pageState.liveStream.socket && pageState.liveStream.socket.close());
      e.peer.send(
        adsb({ icao: 'e00001', call: 'STILL', lat: 47.1, lon: 8.1, track: 30, ecat: 3 }),
        adsb({ icao: 'e00002', call: 'MOVER', lat: 47.2, lon: 8.2, track: 0, ecat: 1 }),
      );
      await e.waitFor(() => !!pageState.aircraftMarkers['E00001'] && !!pageState.aircraftMarkers['E00002'] && pageState.socketIsOpen() && !pageState.liveStream.objects.fullPass, null, 30000);
      assert.equal(await e.page.evaluate(() => pageState.liveStream.socket instanceof pageModules.StreamWorkerSocket), true);
      await e.page.evaluate(countMoves, ['E00001', 'E00002']);
      for (let i = 0; i < 3; i++) {
        const lat = moveMover();
        await e.waitFor((lat) => pageState.aircraftMarkers['E00002'].lat === lat, lat);
      }
      const seen = await e.page.evaluate(() => ({
        moves: window.movesSeen,
        still: pageState.aircraftMarkers['E00001'].lat,
        angle: pageState.aircraftMarkers['E00002'].rotationAngle,
        icon: pageState.aircraftMarkers['E00002'].iconName,
        sockets: window.mainThreadSockets,
      }));
      assert.equal(seen.moves.E00001, 0, 'the unchanged object was not touched');
      assert.ok(seen.moves.E00002 >= 3, JSON.stringify(seen.moves));
      assert.equal(seen.still, 47.1);
      assert.equal(seen.angle, (10 * step) % 360);
      assert.equal(seen.icon, 'plane_light');
      assert.equal(seen.sockets, 0, 'no socket on the main thread');
      assert.deepEqual(e.pageErrors, []);
    },
  );
  it(
    'the type filter and the source query hide and show objects that did not change',
    async () => {
      await e.page.evaluate(() => {
        document.getElementById('cb1').click(); // ADS-B off
      });
      await e.waitFor(() => !pageState.aircraftMarkers['E00001'] && !pageState.aircraftMarkers['E00002']);
      // Later updates of the stream keep the unchanged object hidden.
      for (let i = 0; i < 2; i++) {
        moveMover();
        await e.page.waitForTimeout(1200);
      }
      assert.equal(await e.page.evaluate(() => !!pageState.aircraftMarkers['E00001']), false);
      await e.page.evaluate(() => document.getElementById('cb1').click());
      await e.waitFor(() => !!pageState.aircraftMarkers['E00001'] && !!pageState.aircraftMarkers['E00002']);
      // A source query that no station matches empties the map, stream updates or not.
      await e.page.evaluate(() => {
        const input = document.getElementById('source-filter-input');
        input.value = 'nosuchstation';
        input.dispatchEvent(new Event('input'));
      });
      await e.waitFor(() => Object.keys(pageState.aircraftMarkers).length === 0);
      moveMover();
      await e.page.waitForTimeout(1200);
      assert.equal(await e.page.evaluate(() => Object.keys(pageState.aircraftMarkers).length), 0);
      await e.page.evaluate(() => {
        const input = document.getElementById('source-filter-input');
        input.value = '';
        input.dispatchEvent(new Event('input'));
      });
      await e.waitFor(() => !!pageState.aircraftMarkers['E00001'] && pageState.aircraftMarkers['E00001'].lat === 47.1);
      assert.deepEqual(e.pageErrors, []);
    },
  );
  it(
    'cut to its map, the compact stream brings only the objects in view, moves them, and follows the map and the search',
    async () => {
      e.peer.send(
        adsb({ icao: 'e10001', call: 'NEAR1', lat: 46.0, lon: 7.0, track: 90, ecat: 3 }),
        adsb({ icao: 'e10002', call: 'NEAR2', lat: 46.05, lon: 7.05, track: 0, ecat: 1 }),
        adsb({ icao: 'e10003', call: 'FAR', lat: -33.9, lon: 151.2, track: 180, ecat: 3 }),
      );
      // A page opened on a place, so that the map does not move to the traffic.
      const page = await e.page.context().newPage();
      const errors = [];
      page.on('pageerror', (err) => errors.push(String(err)));
      await page.goto(e.origin + '/?lat=46&lon=7&zoom=10', { waitUntil: 'domcontentloaded' });
      const waitIn = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 30000, polling: 100 });
      await waitIn(() => typeof pageState !== 'undefined' && !!pageState.aircraftMarkers['E10003'] && pageState.socketIsOpen());
      assert.equal(await page.evaluate(() => pageState.liveStream.boundsSent), false, 'a few objects: the whole world');
      // As from 2,000 objects on: the page asks for its map's bounds.
      await page.evaluate(() => (pageState.liveStream.boundsFrom = 2));
      await waitIn(() => pageState.liveStream.boundsSent && !pageState.aircraftMarkers['E10003']);
      const seen = await page.evaluate(() => ({ ids: Object.keys(pageState.aircraftMarkers).sort(), form: pageState.liveStream.tally.form }));
      assert.deepEqual(seen, { ids: ['E10001', 'E10002'], form: 'compact' });
      // Objects in view move and turn as before.
      e.peer.send(adsb({ icao: 'e10001', call: 'NEAR1', lat: 46.0123457, lon: 7.0234567, track: 95.5, ecat: 3 }));
      await waitIn(() => pageState.aircraftMarkers['E10001'].lat === 46.0123457 && pageState.aircraftMarkers['E10001'].lon === 7.0234567);
      assert.equal(await page.evaluate(() => pageState.aircraftMarkers['E10001'].rotationAngle), 95.5);
      // The map moves to the other side of the world: what is there comes, what it left goes.
      await page.evaluate(() => pageState.map.setView([-33.9, 151.2], 10, { animate: false }));
      await waitIn(() => !!pageState.aircraftMarkers['E10003'] && !pageState.aircraftMarkers['E10001'] && !pageState.aircraftMarkers['E10002']);
      // The search's result stays in the stream when the map moves away from it...
      assert.equal(await page.evaluate(() => pageState.focusObject('E10003')), true);
      // The result popup pans the map once, when its text comes: the map moves away after that.
      await waitIn(() => pageState.searchPopup && pageState.searchPopup.filled);
      await page.evaluate(() => pageState.map.setView([46, 7], 10, { animate: false }));
      await waitIn(() => !!pageState.aircraftMarkers['E10001'] && !!pageState.aircraftMarkers['E10002']);
      assert.equal(await page.evaluate(() => !!pageState.aircraftMarkers['E10003']), true);
      // ...and one out of view that the search centres on is brought and shown.
      await page.evaluate(() => {
        pageState.closeResultPopup();
        pageState.syncView();
      });
      await waitIn(() => !pageState.aircraftMarkers['E10003']);
      assert.equal(await page.evaluate(() => pageState.focusObject('E10003')), true);
      await waitIn(() => !!pageState.aircraftMarkers['E10003'] && pageState.map.getBounds().contains([-33.9, 151.2]) && pageState.searchPopupId === 'E10003');
      assert.deepEqual(errors, []);
      await page.close();
    },
  );
  it(
    'a stream worker that gives out leaves the stream to the main thread',
    async () => {
      // A message the worker cannot read makes it fail.
      await e.page.evaluate(() => pageModules.streamWorkerHub.worker.postMessage(null));
      await e.waitFor(() => pageModules.streamWorkerHub.failed && pageState.socketIsOpen() && pageState.liveStream.socket instanceof WebSocket, null, 30000);
      const lat = moveMover();
      await e.waitFor((lat) => pageState.aircraftMarkers['E00002'].lat === lat, lat);
      assert.equal(await e.page.evaluate(() => pageState.aircraftMarkers['E00001'].lat), 47.1);
      assert.deepEqual(e.pageErrors, []);
    },
  );
  it(
    'a page without workers reads the stream itself: markers, moves and popups',
    async () => {
      const { page, errors } = await openPage(e, () => {
        window.Worker = undefined;
      });
      await page.waitForFunction(() => !!pageState.aircraftMarkers['E00002'] && pageState.socketIsOpen(), null, { timeout: 30000, polling: 100 });
      assert.equal(await page.evaluate(() => pageState.liveStream.socket instanceof WebSocket && pageState.markerLayer.painterKind()), '2d');
      const lat = moveMover();
      await page.waitForFunction((lat) => pageState.aircraftMarkers['E00002'].lat === lat, lat, { timeout: 30000, polling: 100 });
      await page.evaluate(() => {
        const m = pageState.aircraftMarkers['E00002'];
        pageState.map.setView(m.getLatLng(), 12, { animate: false });
        pageState.markerLayer.redraw();
        pageState.markerLayer.fire('click', { layer: m });
      });
      await page.waitForFunction(() => /MOVER/.test(pageState.aircraftPopups['E00002'].getContent()), null, { timeout: 30000, polling: 100 });
      assert.deepEqual(errors, []);
      await page.close();
      await e.close();
    },
  );
});
