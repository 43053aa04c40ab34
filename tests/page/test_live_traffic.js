// Live traffic on the map page: markers from a real receiver line, turned, resized, with popups
// that fill in while open, and gone when their object leaves.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, adsb, clickIcon } = require('./harness');

// The marker's own state, read in the page, and how its icon is painted: the canvas around the
// marker compared with the icon image drawn there at its size and angle (and at a wrong angle, to
// show the comparison can tell). With `options` the same marker is painted by a layer of the
// test's own with these options (WebGL, or 2D on the main thread).
async function markerState({ id, options }) {
  const m = pageState.aircraftMarkers[id];
  if (!m) return null;
  const image = new Image();
  image.src = pageModules.iconUrl(m.iconName);
  await image.decode();
  let layer = pageState.markerLayer;
  if (options) {
    layer = new pageModules.CanvasMarkerLayer(pageModules.iconUrl, pageModules.iconSize, options).addTo(pageState.map);
    layer.createMarker(id, m.lat, m.lon, m.iconName, m.rotationAngle);
    while (layer.redraw().drawn.length === 0) await new Promise((r) => setTimeout(r, 50));
  }
  layer.redraw();
  // A paint worker puts the picture on the canvas a little later.
  await layer.painted();
  const painted = layer.paintedAt(layer.drawn.find((x) => x.id === id));
  const ratio = window.devicePixelRatio || 1;
  const size = pageModules.iconSize(m.iconName);
  const box = Math.ceil(size * 1.5 * ratio);
  const picture = (canvas, x, y) => {
    const c = document.createElement('canvas');
    c.width = box;
    c.height = box;
    c.getContext('2d').drawImage(canvas, Math.round(x * ratio - box / 2), Math.round(y * ratio - box / 2), box, box, 0, 0, box, box);
    return c.getContext('2d').getImageData(0, 0, box, box).data;
  };
  const got = picture(layer.canvas, painted.x, painted.y);
  const reference = (degrees) => {
    const c = document.createElement('canvas');
    c.width = box;
    c.height = box;
    const ctx = c.getContext('2d');
    ctx.translate(box / 2, box / 2);
    ctx.rotate((degrees * Math.PI) / 180);
    ctx.drawImage(image, (-size * ratio) / 2, (-size * ratio) / 2, size * ratio, size * ratio);
    return ctx.getImageData(0, 0, box, box).data;
  };
  const alphaDiff = (a, b) => {
    let sum = 0;
    let ink = 0;
    for (let i = 3; i < a.length; i += 4) {
      sum += Math.abs(a[i] - b[i]);
      ink += b[i];
    }
    return sum / ink;
  };
  const state = {
    iconName: m.iconName,
    angle: m.rotationAngle,
    lat: m.getLatLng().lat,
    lon: m.getLatLng().lng,
    tag: m.testTag || null,
    painter: layer.painterKind(),
    size,
    canvasPx: [layer.canvas.width, layer.canvas.height],
    viewPx: [pageState.map.getSize().x * ratio, pageState.map.getSize().y * ratio],
    // Painted where Leaflet puts the object, within half a pixel.
    offset: pageState.map.latLngToContainerPoint(m.getLatLng()).distanceTo(painted),
    diff: alphaDiff(got, reference(m.rotationAngle)),
    diffTurned: alphaDiff(got, reference(m.rotationAngle + 90)),
    diffSmaller: alphaDiff(got, (() => {
      const c = document.createElement('canvas');
      c.width = box;
      c.height = box;
      const ctx = c.getContext('2d');
      ctx.translate(box / 2, box / 2);
      ctx.rotate((m.rotationAngle * Math.PI) / 180);
      ctx.drawImage(image, (-(size - 8) * ratio) / 2, (-(size - 8) * ratio) / 2, (size - 8) * ratio, (size - 8) * ratio);
      return ctx.getImageData(0, 0, box, box).data;
    })()),
  };
  if (options) pageState.map.removeLayer(layer);
  return state;
}

// The icon is painted at its size, turned, where the object is: close to the reference image and
// clearly apart from the same icon turned a quarter more or drawn 8 px smaller.
function assertPaintedLikeIcon(s) {
  assert.ok(s.offset <= 0.75, 'painted at the object position, off by ' + s.offset);
  assert.ok(s.diff < 0.2, `painted like the icon: ${s.diff}`);
  assert.ok(s.diffTurned > 2 * s.diff + 0.1, `the comparison sees a wrong angle: ${s.diffTurned} vs ${s.diff}`);
  assert.ok(s.diffSmaller > 2 * s.diff + 0.1, `the comparison sees a wrong size: ${s.diffSmaller} vs ${s.diff}`);
  assert.deepEqual(s.canvasPx, s.viewPx, 'one canvas pixel per screen pixel');
}

const state = (e, id, options = null) => e.page.evaluate(markerState, { id, options });

let e;
describe('live traffic on the map', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it(
    'a marker appears where the receiver says, turned to its track',
    async () => {
      e.peer.send(adsb({ icao: 'a1b2c3', call: 'TST1', lat: 47.5, lon: 8.5, alt: 12000, track: 90, ecat: 3 }));
      await e.waitFor(() => !!pageState.aircraftMarkers['A1B2C3']);
      await e.page.evaluate(() => pageState.map.setView([47.5, 8.5], 12, { animate: false }));
      // Objects are painted on one canvas, not put in the document one element each.
      assert.equal(await e.page.evaluate(() => document.querySelectorAll('.leaflet-marker-icon').length), 0);
      const s = await state(e, 'A1B2C3');
      assert.equal(s.iconName, 'plane_large');
      assert.equal(s.size, 44);
      assert.equal(s.angle, 90);
      assert.equal(s.lat, 47.5);
      assert.equal(s.lon, 8.5);
      assert.equal(s.painter, 'worker');
      assertPaintedLikeIcon(s);
      // WebGL, where it draws, paints the same picture (software WebGL here), and so does the main
      // thread where there is no paint worker.
      const gl = await state(e, 'A1B2C3', { webgl: true });
      assert.equal(gl.painter, 'webgl');
      assertPaintedLikeIcon(gl);
      const main = await state(e, 'A1B2C3', { webgl: false, worker: false });
      assert.equal(main.painter, '2d');
      assertPaintedLikeIcon(main);
      // The image is really served.
      const ok = await e.page.evaluate(async () => (await fetch('/static/plane_large.png')).ok);
      assert.ok(ok);
    },
  );
  it(
    'a new track turns the same marker in place',
    async () => {
      await e.page.evaluate(() => (pageState.aircraftMarkers['A1B2C3'].testTag = 'first'));
      e.peer.send(adsb({ icao: 'a1b2c3', call: 'TST1', lat: 47.51, lon: 8.52, alt: 12000, track: 200, ecat: 3 }));
      await e.waitFor(() => pageState.aircraftMarkers['A1B2C3'].rotationAngle === 200);
      const s = await state(e, 'A1B2C3');
      assert.equal(s.tag, 'first');
      assert.equal(s.lat, 47.51);
      assertPaintedLikeIcon(s);
      // Sharp on a denser screen: the canvas takes the screen's pixels and the icon its detail.
      const cdp = await e.page.context().newCDPSession(e.page);
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1200, height: 800, deviceScaleFactor: 2, mobile: false });
      await e.waitFor(() => window.devicePixelRatio === 2);
      const dense = await state(e, 'A1B2C3');
      assert.deepEqual(dense.canvasPx, [2400, 1600]);
      assertPaintedLikeIcon(dense);
      await cdp.send('Emulation.clearDeviceMetricsOverride');
      await e.waitFor(() => window.devicePixelRatio === 1);
    },
  );
  it(
    'balloons, parachutes, obstacles and surface vehicles stay upright; an ADS-L balloon turns',
    async () => {
      e.peer.send(
        adsb({ icao: 'b00001', lat: 47.6, lon: 8.6, track: 135, ecat: 10 }),
        adsb({ icao: 'b00002', lat: 47.6, lon: 8.7, track: 135, ecat: 11 }),
        adsb({ icao: 'b00003', lat: 47.6, lon: 8.8, track: 135, ecat: 19 }),
        adsb({ icao: 'b00004', lat: 47.6, lon: 8.9, track: 135, ecat: 17 }),
        '#ADSLT:3F1A2B,1,0,0,47.7,8.6,500,135,10,0,,,5,0,,,,,,,,',
      );
      await e.waitFor(() => ['B00001', 'B00002', 'B00003', 'B00004', 'adsl_3F1A2B_1'].every((id) => pageState.aircraftMarkers[id]));
      const states = await e.page.evaluate(
        (ids) => ids.map((id) => [pageState.aircraftMarkers[id].iconName, pageState.aircraftMarkers[id].rotationAngle]),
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
  );
  it(
    'a marker whose category arrives late keeps its marker and grows from 40 to 52 px',
    async () => {
      e.peer.send(adsb({ icao: 'c0ffee', lat: 47.4, lon: 8.4, track: 10 }));
      await e.waitFor(() => !!pageState.aircraftMarkers['C0FFEE']);
      await e.page.evaluate(() => pageState.map.setView([47.4, 8.4], 12, { animate: false }));
      let s = await state(e, 'C0FFEE');
      assert.equal(s.iconName, 'plane');
      assert.equal(s.size, 40);
      assertPaintedLikeIcon(s);
      await e.page.evaluate(() => (pageState.aircraftMarkers['C0FFEE'].testTag = 'same'));
      e.peer.send(adsb({ icao: 'c0ffee', lat: 47.41, lon: 8.4, track: 10, ecat: 5 }));
      await e.waitFor(() => pageState.aircraftMarkers['C0FFEE'].iconName === 'plane_heavy');
      s = await state(e, 'C0FFEE');
      assert.equal(s.tag, 'same');
      assert.equal(s.size, 52);
      assert.equal(s.angle, 10);
      assertPaintedLikeIcon(s);
    },
  );
  it(
    'a popup reads "Loading..." until the server sends its HTML, which refreshes while it is open',
    async () => {
      await e.waitPainted('A1B2C3');
      // Read in the same task as the click, before any answer of the server can arrive.
      const first = await e.page.evaluate(`(async () => { await (${clickIcon})('A1B2C3'); return pageState.aircraftPopups['A1B2C3'].getContent(); })()`);
      assert.equal(first, 'Loading...');
      await e.waitFor(() => /TST1/.test(pageState.aircraftPopups['A1B2C3'].getContent()));
      const html = await e.page.evaluate(() => pageState.aircraftPopups['A1B2C3'].getElement().innerText);
      assert.match(html, /A1B2C3/);
      e.peer.send(adsb({ icao: 'a1b2c3', call: 'NEWCALL', lat: 47.52, lon: 8.53, alt: 12000, track: 200, ecat: 3 }));
      await e.waitFor(() => /NEWCALL/.test(pageState.aircraftPopups['A1B2C3'].getContent()));
      const at = await e.page.evaluate(() => pageState.aircraftPopups['A1B2C3'].getLatLng());
      assert.equal(at.lat, 47.52);
    },
  );
  it(
    'an open popup follows its object without pulling back a map the user moved away',
    async () => {
      await e.waitFor(() => pageState.aircraftPopups['A1B2C3'].isOpen());
      await e.page.evaluate(() => pageState.map.setView([20, 20], 8, { animate: false }));
      e.peer.send(adsb({ icao: 'a1b2c3', call: 'NEWCALL', lat: 47.53, lon: 8.54, alt: 12000, track: 200, ecat: 3 }));
      await e.waitFor(() => pageState.aircraftPopups['A1B2C3'].getLatLng().lat === 47.53);
      await e.page.waitForTimeout(300);
      const centre = await e.page.evaluate(() => pageState.map.getCenter());
      assert.ok(Math.abs(centre.lat - 20) < 0.01 && Math.abs(centre.lng - 20) < 0.01, JSON.stringify(centre));
      await e.page.evaluate(() => pageState.map.setView([47.4, 8.4], 12, { animate: false }));
    },
  );
  it(
    'a popup opened at the top edge pans the map when its text arrives, so none of it stands cut off',
    async () => {
      e.peer.send(adsb({ icao: 'd00001', call: 'EDGE1', lat: 47.45, lon: 8.45, alt: 3000, track: 0, ecat: 1 }));
      // Painted once first: its icon may still be loading, and a paint without it leaves nothing to click.
      await e.waitPainted('D00001');
      // The object 60 px below the map's top edge: "Loading..." fits above it, the popup's text does not.
      await e.page.evaluate(`(${clickIcon})('D00001', 60)`);
      const top = await e.page.evaluate(() => pageState.map.getContainer().getBoundingClientRect().top);
      await e.waitFor(() => pageState.aircraftPopups['D00001'] && /EDGE1/.test(pageState.aircraftPopups['D00001'].getContent()));
      await e.page.waitForTimeout(300);
      const popupTop = await e.page.evaluate(() => pageState.aircraftPopups['D00001'].getElement().getBoundingClientRect().top);
      assert.ok(popupTop >= top, `popup top ${popupTop} inside the map (top ${top})`);
      await e.page.evaluate(() => pageState.aircraftPopups['D00001'].close());
      await e.page.evaluate(() => pageState.map.setView([47.4, 8.4], 12, { animate: false }));
    },
  );
  it(
    'two popups stay open together and a click on the map closes neither',
    async () => {
      await e.waitPainted('C0FFEE');
      await e.page.evaluate(clickIcon, 'C0FFEE');
      await e.waitFor(() => /C0FFEE/.test(pageState.aircraftPopups['C0FFEE'].getContent()));
      await e.page.mouse.click(900, 650);
      await e.page.waitForTimeout(300);
      const open = await e.page.evaluate(() => pageState.openPopupIds().sort());
      assert.deepEqual(open, ['A1B2C3', 'C0FFEE']);
      // The server is asked for the HTML of open popups only.
      await e.page.evaluate(() => pageState.aircraftPopups['C0FFEE'].close());
      assert.deepEqual(await e.page.evaluate(() => pageState.openPopupIds()), ['A1B2C3']);
    },
  );
  it(
    'where icons overlap the click goes to the topmost; the pointer shows over icons only; a view move repaints',
    async () => {
      // Fourteen pixels apart at zoom 16: the southern icon is lower on the screen, so on top.
      e.peer.send(
        adsb({ icao: 'd10001', call: 'NORTH', lat: 47.6, lon: 9.5, track: 0, ecat: 1 }),
        adsb({ icao: 'd10002', call: 'SOUTH', lat: 47.5998, lon: 9.5, track: 0, ecat: 1 }),
      );
      await e.waitFor(() => !!pageState.aircraftMarkers['D10001'] && !!pageState.aircraftMarkers['D10002']);
      await e.page.evaluate(() => pageState.map.setView([47.5999, 9.5], 16, { animate: false }));
      // Painted once their icon image has loaded.
      await e.waitFor(() => ['D10001', 'D10002'].every((id) => pageState.markerLayer.paintedAt(pageState.aircraftMarkers[id])));
      const picked = await e.page.evaluate(() => {
        pageState.markerLayer.redraw();
        const north = pageState.map.latLngToContainerPoint([47.6, 9.5]);
        const south = pageState.map.latLngToContainerPoint([47.5998, 9.5]);
        const pick = (x, y) => (pageState.markerLayer.markerAt(x, y) || {}).id || null;
        const box = pageState.map.getContainer().getBoundingClientRect();
        const move = (x, y) => {
          pageState.markerLayer.surface.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: box.left + x, clientY: box.top + y }));
          return getComputedStyle(pageState.markerLayer.surface).cursor;
        };
        return {
          gap: south.y - north.y,
          overlap: pick(north.x, (north.y + south.y) / 2),
          northOnly: pick(north.x, north.y - 15),
          empty: pick(north.x + 200, north.y),
          cursorOnIcon: move(north.x, north.y),
          cursorOff: move(north.x + 200, north.y),
          mapCursor: getComputedStyle(pageState.map.getContainer()).cursor,
        };
      });
      assert.ok(picked.gap > 10 && picked.gap < 20, 'the icons overlap: ' + picked.gap);
      assert.notEqual(picked.mapCursor, 'pointer');
      assert.deepEqual(
        { ...picked, gap: undefined },
        { gap: undefined, overlap: 'D10002', northOnly: 'D10001', empty: null, cursorOnIcon: 'pointer', cursorOff: picked.mapCursor, mapCursor: picked.mapCursor },
      );
      const iconAt = await e.page.evaluate(() => pageState.aircraftMarkers['D10002'].getLatLng());
      // A real click of the mouse in the overlap opens the topmost object's popup.
      const at = await e.page.evaluate(() => {
        const p = pageState.map.latLngToContainerPoint([47.5999, 9.5]);
        const box = pageState.map.getContainer().getBoundingClientRect();
        return { x: box.left + p.x, y: box.top + p.y };
      });
      await e.page.mouse.click(at.x, at.y);
      await e.waitFor(() => !!pageState.aircraftPopups['D10002'] && pageState.aircraftPopups['D10002'].isOpen());
      assert.equal(await e.page.evaluate(() => 'D10001' in pageState.aircraftPopups), false);
      assert.equal(iconAt.lat, 47.5998);
      // After the map moves the icon is painted at its new place on the screen.
      const moved = await e.page.evaluate(async () => {
        pageState.map.panBy([150, 80], { animate: false });
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const m = pageState.aircraftMarkers['D10001'];
        const p = pageState.map.latLngToContainerPoint(m.getLatLng());
        return { drawn: pageState.markerLayer.paintedAt(m), want: { x: p.x, y: p.y } };
      });
      assert.ok(Math.abs(moved.drawn.x - moved.want.x) < 1 && Math.abs(moved.drawn.y - moved.want.y) < 1, JSON.stringify(moved));
      // Entries without a finite position are left out; the rest of the update is drawn.
      const skipped = await e.page.evaluate(() => {
        const keep = Object.values(pageState.aircraftMarkers).map((m) => ({ unique_id: m.id, lat: m.lat, lon: m.lon, icon: m.iconName, track: m.rotationAngle }));
        pageState.processAircraftData({
          aircraft: [
            { unique_id: 'TEXTLAT', lat: '47.6', lon: 9.5, icon: 'plane' },
            ...keep,
            { unique_id: 'NANLON', lat: 47.6, lon: NaN, icon: 'plane' },
          ],
        });
        return { text: 'TEXTLAT' in pageState.aircraftMarkers, nan: 'NANLON' in pageState.aircraftMarkers, kept: Object.keys(pageState.aircraftMarkers).length === keep.length };
      });
      assert.deepEqual(skipped, { text: false, nan: false, kept: true });
      await e.page.evaluate(() => pageState.aircraftPopups['D10002'].close());
    },
  );
  it(
    'the live socket carries the updates, and the fallback poll stays idle while it is open',
    async () => {
      const requests = [];
      const listener = (r) => {
        if (r.url().includes('/api/aircraft')) requests.push(r.url());
      };
      assert.ok(await e.page.evaluate(() => pageState.socketIsOpen()));
      e.page.on('request', listener);
      e.peer.send(adsb({ icao: 'a1b2c3', call: 'NEWCALL', lat: 47.53, lon: 8.54, alt: 12000, track: 200, ecat: 3 }));
      await e.waitFor(() => pageState.aircraftMarkers['A1B2C3'].getLatLng().lat === 47.53);
      await e.page.waitForTimeout(1500);
      e.page.off('request', listener);
      assert.deepEqual(requests, []);
    },
  );
  it(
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
      await e.waitFor(() => !!pageState.aircraftMarkers['BEEF01']);
      const ids = await e.page.evaluate(() => Object.keys(pageState.aircraftMarkers));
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
        pageState.processAircraftData(data);
        return Object.keys(pageState.aircraftMarkers).filter((id) => id.startsWith('PAGE'));
      });
      assert.deepEqual(drawn, ['PAGEGOOD']);
      assert.deepEqual(e.pageErrors, []);
    },
  );
  it(
    'a marker leaves with its popup when its object falls silent',
    async () => {
      // Keep the rest alive; A1B2C3 (with an open popup) expires after 45 s of silence.
      const keepAlive = setInterval(
        () => e.peer.send(adsb({ icao: 'c0ffee', lat: 47.41, lon: 8.4, track: 10, ecat: 5 })),
        5000,
      );
      try {
        await e.waitFor(() => !pageState.aircraftMarkers['A1B2C3'], null, 90000);
      } finally {
        clearInterval(keepAlive);
      }
      const left = await e.page.evaluate(() => ({
        popup: 'A1B2C3' in pageState.aircraftPopups,
        open: pageState.openPopupIds(),
        other: !!pageState.aircraftMarkers['C0FFEE'],
      }));
      assert.deepEqual(left, { popup: false, open: [], other: true });
      // The popup's box fades out of the document.
      await e.waitFor(() => document.querySelectorAll('.leaflet-popup').length === 0);
      assert.deepEqual(e.pageErrors, []);
    },
  );
  it(
    'a paint worker that gives out leaves the painting to the main thread',
    async () => {
      await e.page.evaluate(() => pageState.map.setView([47.41, 8.4], 12, { animate: false }));
      assert.equal((await state(e, 'C0FFEE')).painter, 'worker');
      // A frame the worker cannot paint (no pixels) makes it report a failure.
      await e.page.evaluate(() =>
        pageState.markerLayer.painter.worker.postMessage({ id: 0, frame: new Float32Array(0), count: 0, ratio: 1, width: 0, height: 0 }),
      );
      await e.waitFor(() => pageState.markerLayer.painterKind() === '2d');
      const s = await state(e, 'C0FFEE');
      assert.equal(s.painter, '2d');
      assertPaintedLikeIcon(s);
      assert.deepEqual(e.pageErrors, []);
    },
  );
  it(
    'a marker removed while the worker paints is not clicked, nor is the new marker that took its place',
    async () => {
      const got = await e.page.evaluate(async () => {
        const layer = new pageModules.CanvasMarkerLayer(pageModules.iconUrl, pageModules.iconSize).addTo(pageState.map);
        const centre = pageState.map.getCenter();
        const far = pageState.map.containerPointToLatLng(pageState.map.latLngToContainerPoint(centre).add([300, 0]));
        const old = layer.createMarker('OLD', centre.lat, centre.lng, 'plane', 0);
        while (layer.redraw().drawn.length === 0) await new Promise((r) => setTimeout(r, 50));
        await layer.painted();
        const at = pageState.map.latLngToContainerPoint(centre);
        const before = (layer.markerAt(at.x, at.y) || {}).id || null;
        // The frame in flight still holds the old marker in the slot the new one takes.
        layer.redraw();
        layer.removeMarker(old);
        layer.createMarker('NEW', far.lat, far.lng, 'plane', 0);
        await layer.painted();
        const whilePainting = (layer.markerAt(at.x, at.y) || {}).id || null;
        layer.redraw();
        await layer.painted();
        const farAt = pageState.map.latLngToContainerPoint(far);
        const after = [(layer.markerAt(at.x, at.y) || {}).id || null, (layer.markerAt(farAt.x, farAt.y) || {}).id || null];
        const painter = layer.painterKind();
        pageState.map.removeLayer(layer);
        return { painter, before, whilePainting, after };
      });
      assert.deepEqual(got, { painter: 'worker', before: 'OLD', whilePainting: null, after: [null, 'NEW'] });
      assert.deepEqual(e.pageErrors, []);
      await e.close();
    },
  );
});
