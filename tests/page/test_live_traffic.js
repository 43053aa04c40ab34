// Live traffic on the map page: markers from a real receiver line, turned, resized, with popups
// that fill in while open, and gone when their object leaves.
'use strict';
const assert = require('node:assert/strict');
const { env, run, adsb } = require('./harness');

// The marker's own state, read in the page.
function markerState(id) {
  const m = window.aircraftMarkers[id];
  if (!m) return null;
  const img = m.getElement();
  return {
    iconName: m.iconName,
    src: img.getAttribute('src'),
    width: img.style.width,
    height: img.style.height,
    transform: img.style.transform,
    angle: m.options.rotationAngle,
    lat: m.getLatLng().lat,
    lon: m.getLatLng().lng,
    tag: m._testTag || null,
  };
}

let e;
run([
  [
    'a marker appears where the receiver says, turned to its track',
    async () => {
      e = await env();
      e.peer.send(adsb({ icao: 'a1b2c3', call: 'TST1', lat: 47.5, lon: 8.5, alt: 12000, track: 90, ecat: 3 }));
      await e.waitFor(() => !!window.aircraftMarkers['A1B2C3']);
      const s = await e.page.evaluate(markerState, 'A1B2C3');
      assert.equal(s.iconName, 'plane_large');
      assert.equal(s.src, '/static/plane_large.png');
      assert.equal(s.width, '44px');
      assert.equal(s.height, '44px');
      assert.equal(s.angle, 90);
      assert.match(s.transform, /rotateZ\(90deg\)/);
      assert.equal(s.lat, 47.5);
      assert.equal(s.lon, 8.5);
      // The image is really served.
      const ok = await e.page.evaluate(async () => (await fetch('/static/plane_large.png')).ok);
      assert.ok(ok);
    },
  ],
  [
    'a new track turns the same marker in place',
    async () => {
      await e.page.evaluate(() => (window.aircraftMarkers['A1B2C3']._testTag = 'first'));
      e.peer.send(adsb({ icao: 'a1b2c3', call: 'TST1', lat: 47.51, lon: 8.52, alt: 12000, track: 200, ecat: 3 }));
      await e.waitFor(() => window.aircraftMarkers['A1B2C3'].options.rotationAngle === 200);
      const s = await e.page.evaluate(markerState, 'A1B2C3');
      assert.equal(s.tag, 'first');
      assert.match(s.transform, /rotateZ\(200deg\)/);
      assert.equal(s.lat, 47.51);
    },
  ],
  [
    'balloons, parachutes, obstacles and surface vehicles stay upright; an ADS-L balloon turns',
    async () => {
      e.peer.send(
        adsb({ icao: 'b00001', lat: 47.6, lon: 8.6, track: 135, ecat: 10 }),
        adsb({ icao: 'b00002', lat: 47.6, lon: 8.7, track: 135, ecat: 11 }),
        adsb({ icao: 'b00003', lat: 47.6, lon: 8.8, track: 135, ecat: 19 }),
        adsb({ icao: 'b00004', lat: 47.6, lon: 8.9, track: 135, ecat: 17 }),
        '#ADSLT:3F1A2B,1,0,0,47.7,8.6,500,135,10,0,,,5,0,,,,,,,,',
      );
      await e.waitFor(() => ['B00001', 'B00002', 'B00003', 'B00004', 'adsl_3F1A2B_1'].every((id) => window.aircraftMarkers[id]));
      const states = await e.page.evaluate(
        (ids) => ids.map((id) => [window.aircraftMarkers[id].iconName, window.aircraftMarkers[id].options.rotationAngle]),
        ['B00001', 'B00002', 'B00003', 'B00004', 'adsl_3F1A2B_1'],
      );
      assert.deepEqual(states, [
        ['balloon', 0],
        ['parachute', 0],
        ['obstacle', 0],
        ['surface_emergency', 0],
        ['adsl_balloon', 135],
      ]);
    },
  ],
  [
    'a marker whose category arrives late keeps its marker and grows from 40 to 52 px',
    async () => {
      e.peer.send(adsb({ icao: 'c0ffee', lat: 47.4, lon: 8.4, track: 10 }));
      await e.waitFor(() => !!window.aircraftMarkers['C0FFEE']);
      let s = await e.page.evaluate(markerState, 'C0FFEE');
      assert.equal(s.iconName, 'plane');
      assert.equal(s.width, '40px');
      await e.page.evaluate(() => (window.aircraftMarkers['C0FFEE']._testTag = 'same'));
      e.peer.send(adsb({ icao: 'c0ffee', lat: 47.41, lon: 8.4, track: 10, ecat: 5 }));
      await e.waitFor(() => window.aircraftMarkers['C0FFEE'].iconName === 'plane_heavy');
      s = await e.page.evaluate(markerState, 'C0FFEE');
      assert.equal(s.tag, 'same');
      assert.equal(s.width, '52px');
      assert.equal(s.height, '52px');
      assert.equal(s.src, '/static/plane_heavy.png');
      assert.match(s.transform, /rotateZ\(10deg\)/);
    },
  ],
  [
    'a popup reads "Loading..." until the server sends its HTML, which refreshes while it is open',
    async () => {
      const first = await e.page.evaluate(() => {
        window.aircraftMarkers['A1B2C3'].fire('click');
        return aircraftPopups['A1B2C3'].getContent();
      });
      assert.equal(first, 'Loading...');
      await e.waitFor(() => /TST1/.test(aircraftPopups['A1B2C3'].getContent()));
      const html = await e.page.evaluate(() => aircraftPopups['A1B2C3'].getElement().innerText);
      assert.match(html, /A1B2C3/);
      e.peer.send(adsb({ icao: 'a1b2c3', call: 'NEWCALL', lat: 47.52, lon: 8.53, alt: 12000, track: 200, ecat: 3 }));
      await e.waitFor(() => /NEWCALL/.test(aircraftPopups['A1B2C3'].getContent()));
      const at = await e.page.evaluate(() => aircraftPopups['A1B2C3'].getLatLng());
      assert.equal(at.lat, 47.52);
    },
  ],
  [
    'two popups stay open together and a click on the map closes neither',
    async () => {
      await e.page.evaluate(() => window.aircraftMarkers['C0FFEE'].fire('click'));
      await e.waitFor(() => /C0FFEE/.test(aircraftPopups['C0FFEE'].getContent()));
      await e.page.mouse.click(900, 650);
      await e.page.waitForTimeout(300);
      const open = await e.page.evaluate(() => openPopupIds().sort());
      assert.deepEqual(open, ['A1B2C3', 'C0FFEE']);
      // The server is asked for the HTML of open popups only.
      await e.page.evaluate(() => aircraftPopups['C0FFEE'].close());
      assert.deepEqual(await e.page.evaluate(() => openPopupIds()), ['A1B2C3']);
    },
  ],
  [
    'the live socket carries the updates, and the fallback poll stays idle while it is open',
    async () => {
      const requests = [];
      const listener = (r) => {
        if (r.url().includes('/api/aircraft')) requests.push(r.url());
      };
      assert.ok(await e.page.evaluate(() => socketIsOpen()));
      e.page.on('request', listener);
      e.peer.send(adsb({ icao: 'a1b2c3', call: 'NEWCALL', lat: 47.53, lon: 8.54, alt: 12000, track: 200, ecat: 3 }));
      await e.waitFor(() => window.aircraftMarkers['A1B2C3'].getLatLng().lat === 47.53);
      await e.page.waitForTimeout(1500);
      e.page.off('request', listener);
      assert.deepEqual(requests, []);
    },
  ],
  [
    'a report whose position is not one stops no other marker',
    async () => {
      // Such reports used to reach the page as sent, and the first of them stopped every later
      // marker of every update from being drawn.
      e.peer.send(
        '{"ver":1,"src":"BADGS","gnss":{"fix":1,"lat":"x","lon":"y"}}',
        '{"ver":1,"src":"GS7","adsb":[{"icao":"bad001","lat":"abc","lon":8.5},{"icao":"bad002","lat":["a"],"lon":8.5}]}',
        adsb({ icao: 'bad003', lat: 91.5, lon: 8.5 }),
        adsb({ icao: 'beef01', lat: 47.45, lon: 8.45, track: 30, ecat: 3 }),
      );
      await e.waitFor(() => !!window.aircraftMarkers['BEEF01']);
      const ids = await e.page.evaluate(() => Object.keys(window.aircraftMarkers));
      for (const bad of ['gsBADGS', 'BAD001', 'BAD002', 'BAD003']) assert.ok(!ids.includes(bad), bad);
      const listed = await e.page.evaluate(async () => (await (await fetch('/api/aircraft?source=')).json()).aircraft);
      assert.ok(listed.every((a) => typeof a.lat === 'number' && typeof a.lon === 'number'), JSON.stringify(listed));
      // The page on its own skips an entry it cannot place and draws the rest of the update.
      const drawn = await e.page.evaluate(async () => {
        const data = await (await fetch('/api/aircraft?source=')).json();
        data.aircraft.unshift(
          { unique_id: 'PAGEBAD1', lat: 'x', lon: 'y', icon: 'plane' },
          { unique_id: 'PAGEBAD2', lat: ['a'], lon: 8, icon: 'plane' },
          { unique_id: 'PAGEBAD3', lat: 95, lon: 8, icon: 'plane' },
        );
        data.aircraft.push({ unique_id: 'PAGEGOOD', lat: 47.3, lon: 8.3, icon: 'plane', track: 0 });
        processAircraftData(data);
        return Object.keys(window.aircraftMarkers).filter((id) => id.startsWith('PAGE'));
      });
      assert.deepEqual(drawn, ['PAGEGOOD']);
      assert.deepEqual(e.pageErrors, []);
    },
  ],
  [
    'a marker leaves with its popup when its object falls silent',
    async () => {
      // Keep the rest alive; A1B2C3 (with an open popup) expires after 45 s of silence.
      const keepAlive = setInterval(
        () => e.peer.send(adsb({ icao: 'c0ffee', lat: 47.41, lon: 8.4, track: 10, ecat: 5 })),
        5000,
      );
      try {
        await e.waitFor(() => !window.aircraftMarkers['A1B2C3'], null, 90000);
      } finally {
        clearInterval(keepAlive);
      }
      const left = await e.page.evaluate(() => ({
        popup: 'A1B2C3' in aircraftPopups,
        open: openPopupIds(),
        other: !!window.aircraftMarkers['C0FFEE'],
      }));
      assert.deepEqual(left, { popup: false, open: [], other: true });
      // The popup's box fades out of the document.
      await e.waitFor(() => document.querySelectorAll('.leaflet-popup').length === 0);
      assert.deepEqual(e.pageErrors, []);
      await e.close();
    },
  ],
]);
