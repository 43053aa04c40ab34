// The history panel against the real program reading a recording made here: the panel opens from
// the menu and with H, a period is read and played (objects move, traces grow), pause holds, the
// slider seeks, the heatmap draws with its legend, "Back to live" gives the live map back as it
// was; the message of a program that records nothing; and the popup's export links.
'use strict';
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, feedEvery, adsb, httpGet, clickIcon } = require('./harness');
const { openMenu, seriousAxeFindings, pageReady } = require('./page_steps');
const { writeRecording } = require('./history_recording');

const AIRCRAFT = 6;
const NOW = Math.floor(Date.now() / 1000);
// One position every 10 s of each aircraft over the hour that just ended.
const START = NOW - 3600;
const END = NOW - 30;
const LINES = AIRCRAFT * ((END - START) / 10);
const LIVE = { icao: 'c30001', call: 'LIVE1', sq: '4000', lat: 46.6, lon: 6.9, alt: 8000, track: 90 };
const LIVE_ID = LIVE.icao.toUpperCase();

let e;
let fleet;
const tmpDirs = [];
function recordingFile() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-history-'));
  tmpDirs.push(dir);
  return path.join(dir, 'lines.txt');
}
function removeRecordings() {
  for (const dir of tmpDirs.splice(0)) fs.rmSync(dir, { recursive: true, force: true });
}

// Painted pixels of a canvas in one of the history's panes.
const paintedIn = (pane) =>
  e.page.evaluate((pane) => {
    const canvas = pageState.map.getPane(pane) && pageState.map.getPane(pane).querySelector('canvas');
    if (!canvas) return -1;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
    return n;
  }, pane);

// Where the generated aircraft was at `time`, as the recording says.
function expectedAt(plane, time) {
  return plane.at((time - START) / (END - START));
}

// The browser's next few frames: whatever plays has had its chance to move.
const frames = (n) =>
  e.page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const step = (k) => (k === 0 ? resolve() : requestAnimationFrame(() => step(k - 1)));
        step(n);
      }),
    n,
  );

async function showLastHour() {
  await e.page.evaluate(() => {
    pageState.historyPanel.setOpen(true);
    document.getElementById('history-period').value = 'hour';
  });
  await e.page.click('#history-show');
  await e.waitFor(() => pageState.history.shown && !pageState.history.loading);
}

describe('the history panel on a recording', () => {
  before(async () => {
    const file = recordingFile();
    fleet = writeRecording(file, { aircraft: AIRCRAFT, start: START, end: END, lines: LINES });
    e = await env({ args: ['--record', file] });
    const send = () => e.peer.send(adsb(LIVE));
    send();
    feedEvery(send, 1000);
    await e.waitFor((id) => !!pageState.aircraftMarkers[id], LIVE_ID);
    await e.page.evaluate(() => pageState.map.setView([46.4, 6.9], 8, { animate: false }));
  });
  after(async () => {
    await closeOpen();
    removeRecordings();
  });

  it('opens from the menu and with H, keeps the focus inside and closes with Escape', async () => {
    await openMenu(e);
    await e.page.click('#history-open');
    assert.equal(await e.page.evaluate(() => pageState.historyPanel.isOpen() && !pageState.menu.isOpen()), true);
    assert.equal(await e.page.evaluate(() => document.activeElement.closest('#history-panel[role="dialog"]') !== null), true);
    for (let i = 0; i < 12; i++) {
      await e.page.keyboard.press('Tab');
      assert.equal(await e.page.evaluate(() => document.activeElement.closest('#history-panel') !== null), true, 'Tab left the panel');
    }
    await e.page.keyboard.press('Escape');
    assert.equal(await e.page.evaluate(() => pageState.historyPanel.isOpen()), false);
    await e.page.evaluate(() => document.activeElement.blur());
    await e.page.keyboard.press('h');
    assert.equal(await e.page.evaluate(() => pageState.historyPanel.isOpen()), true);
    assert.equal(await e.page.evaluate(() => getComputedStyle(document.getElementById('history-panel')).display), 'block');
    await e.page.evaluate(() => document.activeElement.blur());
    await e.page.keyboard.press('H');
    assert.equal(await e.page.evaluate(() => pageState.historyPanel.isOpen()), false);
  });

  it('reads the last hour with a small step, hides the live markers and puts the objects where they started', async () => {
    await showLastHour();
    const h = await e.page.evaluate(() => {
      const { from, to, step, tracks, points, time, requests } = pageState.history;
      return { from, to, step, ids: tracks.map((t) => t.id), points, time, requests, marker: getComputedStyle(pageState.map.getPane('markerPane')).display };
    });
    assert.ok(Math.abs(h.to - h.from - 3600) < 1, 'a period of an hour');
    assert.deepEqual(h.requests, [2], 'an hour is asked at one position per 2 s');
    for (const plane of fleet) assert.ok(h.ids.includes(plane.id), plane.id + ' is in the answer');
    // Each generated aircraft has 354 points in the hour; the step keeps them all.
    assert.ok(h.points >= AIRCRAFT * 354, 'points: ' + h.points);
    assert.equal(h.time, h.from);
    assert.equal(h.marker, 'none', 'the live markers are hidden');
    const message = await e.page.textContent('#history-message');
    assert.match(message, /objects, \d+ positions/);
  });

  it('plays: the objects move with the time and the traces grow; pause holds', async () => {
    await e.page.evaluate(() => {
      pageState.historyPanel.seek(pageState.history.from + 600);
      pageState.historyPanel.setSpeed(100);
    });
    const tracesBefore = await paintedIn('historyTracePane');
    const before = await e.page.evaluate(() => ({ time: pageState.history.time, at: pageState.history.positions() }));
    await e.page.click('#history-play');
    assert.equal(await e.page.textContent('#history-play'), 'Pause');
    // 100x: 300 s of the period in 3 s of playing.
    await e.waitFor((t) => pageState.history.time > t + 300, before.time);
    await e.page.click('#history-play');
    const after = await e.page.evaluate(() => ({ time: pageState.history.time, at: pageState.history.positions(), playing: pageState.history.playing }));
    assert.equal(after.playing, false);
    for (const plane of fleet) {
      const [lat, lon] = after.at[plane.id];
      const want = expectedAt(plane, after.time);
      assert.ok(Math.abs(lat - want.lat) < 0.005 && Math.abs(lon - want.lon) < 0.005, `${plane.id} at ${lat},${lon}, not ${want.lat},${want.lon}`);
      assert.ok(lon > before.at[plane.id][1] + 0.05, plane.id + ' moved east');
    }
    assert.ok(tracesBefore > 0, 'ten minutes of traces are drawn before playing');
    const tracesAfter = await paintedIn('historyTracePane');
    assert.ok(tracesAfter > tracesBefore * 1.2, `traces grew: ${tracesBefore} -> ${tracesAfter} pixels`);
    await frames(20);
    assert.equal(await e.page.evaluate(() => pageState.history.time), after.time, 'paused time holds');
    assert.ok((await paintedIn('historyObjectPane')) > 0, 'the objects are drawn');
  });

  it('seeks with the slider, back and forth, and the traces follow', async () => {
    const slider = await e.page.$('#history-slider');
    await slider.evaluate((s) => {
      s.value = '3000';
      s.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const late = await e.page.evaluate(() => ({ time: pageState.history.time - pageState.history.from, at: pageState.history.positions() }));
    assert.equal(late.time, 3000);
    const lateTraces = await paintedIn('historyTracePane');
    await slider.evaluate((s) => {
      s.value = '60';
      s.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const early = await e.page.evaluate(() => ({ time: pageState.history.time, at: pageState.history.positions() }));
    const earlyTraces = await paintedIn('historyTracePane');
    assert.ok(earlyTraces < lateTraces / 3, `a step back paints shorter traces: ${lateTraces} -> ${earlyTraces}`);
    for (const plane of fleet) {
      const want = expectedAt(plane, early.time);
      assert.ok(Math.abs(early.at[plane.id][0] - want.lat) < 0.005, plane.id + ' where it was a minute in');
    }
    assert.match(await e.page.getAttribute('#history-slider', 'aria-valuetext'), /\d/);
  });

  it('draws the heatmap of the period with its legend, and again when the map moves', async () => {
    await e.page.check('#history-heatmap');
    const legend = await e.page.evaluate(() => ({
      shown: getComputedStyle(document.getElementById('history-heatmap-legend')).display,
      period: document.getElementById('history-heatmap-period').textContent,
      max: document.getElementById('history-heatmap-max').textContent,
    }));
    assert.equal(legend.shown, 'block');
    assert.match(legend.period, /^Positions from .+ to .+/);
    assert.match(legend.max, /^\d+ per cell$/);
    const cell = (lat, lon) =>
      e.page.evaluate(([lat, lon]) => {
        const canvas = pageState.map.getPane('historyHeatPane').querySelector('canvas');
        const p = pageState.map.latLngToContainerPoint([lat, lon]);
        const r = window.devicePixelRatio || 1;
        return Array.from(canvas.getContext('2d').getImageData(Math.round(p.x * r), Math.round(p.y * r), 1, 1).data);
      }, [lat, lon]);
    const mid = fleet[2].at(0.5);
    const onRoute = await cell(mid.lat, mid.lon);
    assert.ok(onRoute[3] > 100, 'the route is coloured: ' + onRoute);
    const away = await cell(44.5, 9.5);
    assert.equal(away[3], 0, 'no colour where nothing flew');
    // Density, not dots: the cells along a route are filled across, wider than a trace.
    const paintedBefore = await paintedIn('historyHeatPane');
    assert.ok(paintedBefore > 0);
    const maxBefore = await e.page.textContent('#history-heatmap-max');
    await e.page.evaluate(() => pageState.map.setZoom(6, { animate: false }));
    await e.waitFor((m) => document.getElementById('history-heatmap-max').textContent !== m, maxBefore);
    const onRouteAfter = await cell(mid.lat, mid.lon);
    assert.ok(onRouteAfter[3] > 100, 'coloured at the new zoom');
    await e.page.evaluate(() => pageState.map.setView([46.4, 6.9], 8, { animate: false }));
  });

  it('reads a period from the two date and time fields', async () => {
    // Local times of the browser, to the second: 20 minutes in the middle of the recording.
    const [from, to] = [START + 1200, START + 2400];
    await e.page.selectOption('#history-period', 'range');
    const fields = await e.page.evaluate(([from, to]) => {
      const text = (s) => {
        const d = new Date(s * 1000);
        const two = (n) => String(n).padStart(2, '0');
        return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
      };
      return [text(from), text(to)];
    }, [from, to]);
    await e.page.fill('#history-from', fields[0]);
    await e.page.fill('#history-to', fields[1]);
    await e.page.click('#history-show');
    await e.waitFor(() => pageState.history.shown && !pageState.history.loading);
    const h = await e.page.evaluate(() => ({
      from: pageState.history.from,
      to: pageState.history.to,
      requests: pageState.history.requests,
      first: Math.min(...pageState.history.tracks.map((t) => t.t[0])),
      last: Math.max(...pageState.history.tracks.map((t) => t.t[t.t.length - 1])),
      heat: pageState.history.heatmap,
    }));
    assert.deepEqual([h.from, h.to], [from, to]);
    assert.deepEqual(h.requests, [0], '20 minutes are asked in full');
    assert.ok(h.first >= from && h.last <= to, `points from ${h.first - from} s to ${h.last - from} s of the period`);
    assert.equal(h.heat, true, 'the heatmap stays on for the new period');
    const legendNamesPeriod = await e.page.evaluate(
      ([from, to]) => {
        const text = document.getElementById('history-heatmap-period').textContent;
        const shown = (s) => new Date(s * 1000).toLocaleString([], { hour12: false });
        return text.includes(shown(from)) && text.includes(shown(to));
      },
      [from, to],
    );
    assert.equal(legendNamesPeriod, true, 'the legend names the new period');
  });

  it('has no serious accessibility findings with the panel open', async () => {
    assert.deepEqual(await seriousAxeFindings(e.page), []);
  });

  it('"Back to live" shows the live markers as they were and takes the history away', async () => {
    await e.page.click('#history-back-to-live');
    const state = await e.page.evaluate((id) => ({
      open: pageState.historyPanel.isOpen(),
      shown: pageState.history.shown,
      marker: getComputedStyle(pageState.map.getPane('markerPane')).display,
      popups: getComputedStyle(pageState.map.getPane('popupPane')).display,
      live: !!pageState.aircraftMarkers[id],
      canvases: ['historyTracePane', 'historyObjectPane', 'historyHeatPane'].map((p) => pageState.map.getPane(p).querySelectorAll('canvas').length),
    }), LIVE_ID);
    assert.deepEqual(state, { open: false, shown: false, marker: 'block', popups: 'block', live: true, canvases: [0, 0, 0] });
    await e.waitPainted(LIVE_ID);
  });

  it('links the popup to its track as GeoJSON, KML and CSV, and the menu to all objects', async () => {
    await e.waitPainted(LIVE_ID);
    await e.page.evaluate(clickIcon, LIVE_ID);
    await e.waitFor(() => document.querySelectorAll('.leaflet-popup .popup-export a').length === 3);
    const links = await e.page.$$eval('.leaflet-popup .popup-export a', (as) => as.map((a) => a.getAttribute('href')));
    const TYPES = { geojson: /^application\/geo\+json/, kml: /^application\/vnd\.google-earth\.kml\+xml/, csv: /^text\/csv/ };
    for (const href of links) {
      const format = new URL(href, e.origin).searchParams.get('format');
      assert.ok(TYPES[format], href);
      const res = await new Promise((resolve, reject) => {
        require('http').get(e.origin + href, (r) => {
          let body = '';
          r.on('data', (d) => (body += d));
          r.on('end', () => resolve({ status: r.statusCode, type: r.headers['content-type'], body }));
        }).on('error', reject);
      });
      assert.equal(res.status, 200, href);
      assert.match(res.type, TYPES[format], href);
      assert.ok(res.body.includes(LIVE_ID) || res.body.includes(LIVE.call), href + ' names the object');
    }
    assert.deepEqual(links.map((h) => new URL(h, e.origin).searchParams.get('id')), [LIVE_ID, LIVE_ID, LIVE_ID]);
    const menu = await e.page.$$eval('#menu-export-links a', (as) => as.map((a) => a.getAttribute('href')));
    assert.deepEqual(menu, ['/api/export?format=geojson', '/api/export?format=kml', '/api/export?format=csv']);
    const all = await httpGet(e.backend.port, menu[1]);
    assert.equal(all.status, 200);
    assert.ok(all.body.includes(LIVE.call) || all.body.includes(LIVE_ID));
  });
});

describe('the history panel on a day too large for one answer', () => {
  // 750 aircraft heard every 28.6 s over a day: kept at most one per 57 s (a day over 1,500),
  // every second line, that is 1.1 million points, more than one answer may hold.
  const BUSY = 750;
  before(async () => {
    const file = recordingFile();
    writeRecording(file, { aircraft: BUSY, start: NOW - 86400, end: NOW - 30, lines: BUSY * 3020 });
    e = await env({ args: ['--record', file] });
  });
  after(async () => {
    await closeOpen();
    removeRecordings();
  });

  it('asks again with a coarser step and shows what that gives', async () => {
    await pageReady(e);
    await e.page.evaluate(() => {
      pageState.historyPanel.setOpen(true);
      document.getElementById('history-period').value = 'day';
    });
    await e.page.click('#history-show');
    await e.waitFor(() => !pageState.history.loading && pageState.history.shown, undefined, 120000);
    const h = await e.page.evaluate(() => ({ requests: pageState.history.requests, step: pageState.history.step, tracks: pageState.history.tracks.length, points: pageState.history.points }));
    assert.deepEqual(h.requests, [57, 228]);
    assert.equal(h.step, 228);
    assert.ok(h.tracks >= BUSY, 'tracks: ' + h.tracks);
    assert.ok(h.points > BUSY * 300 && h.points < 1000000, 'points: ' + h.points);
    assert.match(await e.page.textContent('#history-message'), /a position every 228 s/);
  });
});

describe('the history panel of a program that records nothing', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it('says so, with the way to start recording, and leaves the live map shown', async () => {
    await pageReady(e);
    await e.page.evaluate(() => pageState.historyPanel.setOpen(true));
    await e.page.click('#history-show');
    await e.waitFor(() => /Nothing recorded/.test(document.getElementById('history-message').textContent));
    const text = await e.page.textContent('#history-message');
    assert.match(text, /--record/);
    assert.equal(await e.page.evaluate(() => getComputedStyle(pageState.map.getPane('markerPane')).display), 'block');
    assert.equal(await e.page.evaluate(() => document.getElementById('history-play').disabled), true);
  });
});
