#!/usr/bin/env node
// Times the map page in headless Chromium: applying one update of N moving objects whose markers
// are already on the map (on the main thread, and until its picture is on the canvas; a canvas
// drawn on the main thread is flushed, so its paint is included), finding the icon under a
// click among 10,000, and painting a 6,000-point trace; then the same updates sent over the live
// stream, read by the stream worker (or by the main thread where the page has none). Prints
// medians in milliseconds.
//
// Usage: node bench/page/bench_map_page.js [--runs 15] [--objects 500,2000] [--painter 2d] [--profile 2000]
// The page is the real page/ modules in the reference page, served from 127.0.0.1; the routes
// it polls answer 404 and its live stream sends only the benchmark's updates, so nothing else
// reaches the markers.
'use strict';
const http = require('http');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');
const { WebSocketServer } = require('ws');
const { renderIndex, pageFile, vendorFile } = require('../../tests/page/page_assembly');
const { importPageModules } = require('../../tests/page/harness');
const { startProfile, printProfile } = require('./cpu_profile');

const ROOT = path.join(__dirname, '..', '..');
const RUNS = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 15;
function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const SIZES = option('objects', '500,2000,5000,10000').split(',').map(Number);
// --painter webgl|2d: WebGL even in software, or 2D on the main thread instead of the worker.
const PAINTER = option('painter', '');
// --profile N: Chromium's CPU profile of the updates of N objects, as self time per function.
const PROFILE = Number(option('profile', 0));
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function staticServer(iconDir) {
  const html = renderIndex(true, 'bench', '');
  const server = http.createServer((req, res) => {
    const p = new URL(req.url, 'http://x').pathname;
    let file = null;
    if (p === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      return res.end(html);
    }
    if (p.startsWith('/page/')) file = pageFile(p);
    else if (p.startsWith('/static/vendor/')) file = vendorFile(ROOT, p.slice(15));
    else if (p.startsWith('/static/')) file = path.join(iconDir, path.basename(p));
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404);
      return res.end();
    }
    const type = file.endsWith('.js') ? 'text/javascript' : file.endsWith('.css') ? 'text/css' : 'image/png';
    res.writeHead(200, { 'Content-Type': type });
    return res.end(fs.readFileSync(file));
  });
  // The live stream: silent until the benchmark sends its updates through it.
  const sockets = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    if (new URL(req.url, 'http://x').pathname !== '/ws/aircraft') return socket.destroy();
    sockets.handleUpgrade(req, socket, head, (ws) => ws.on('message', () => {}));
  });
  server.stream = (text) => {
    for (const ws of sockets.clients) ws.send(text);
  };
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

// The benchmark's objects, moved and turned `r` steps; the same in the page and in the stream.
function benchObjects(n, r) {
  const icons = ['plane', 'plane_light', 'plane_heavy', 'flarm_glider', 'drone', 'uat', 'adsl_glider'];
  return Array.from({ length: n }, (_, i) => ({
    unique_id: 'B' + i,
    lat: 45 + ((i * 7919) % 4000) / 1000 + r * 0.001,
    lon: 5 + ((i * 104729) % 6000) / 1000 + r * 0.001,
    track: ((i * 37) % 360 + r * 3) % 360,
    icon: icons[i % icons.length],
    source: null,
  }));
}

// Runs in the page: N objects spread over the view, all painted once.
async function setupObjects({ entries, painter }) {
  // Before the layer joins the map, it may be told which painter to take.
  if (!pageState.map.hasLayer(pageState.markerLayer)) {
    if (painter === 'webgl') pageState.markerLayer.options.webgl = true;
    if (painter === '2d') pageState.markerLayer.options.worker = false;
  }
  pageState.map.setView([47, 8], 7, { animate: false });
  window.benchEntries = entries;
  pageState.processAircraftData({ aircraft: benchEntries });
  // Let the icon images load and the first paint happen.
  await new Promise((res) => setTimeout(res, 300));
  pageState.processAircraftData({ aircraft: benchEntries });
  pageState.markerLayer.finishPaint();
  await pageState.markerLayer.painted();
}

// RUNS updates that move and turn every object: wall time of the update on the main thread (the
// paint finished where it is drawn there) and until its picture is on the canvas.
async function runUpdates({ runs }) {
  const main = [];
  const shown = [];
  const worker = [];
  for (let r = 1; r <= runs; r++) {
    const update = benchEntries.map((e) => ({ ...e, lat: e.lat + r * 0.001, lon: e.lon + r * 0.001, track: (e.track + r * 3) % 360 }));
    const t0 = performance.now();
    pageState.processAircraftData({ aircraft: update });
    pageState.markerLayer.finishPaint();
    main.push(performance.now() - t0);
    if (pageState.markerLayer.painted) await pageState.markerLayer.painted();
    shown.push(performance.now() - t0);
    const took = pageState.markerLayer.painter && pageState.markerLayer.painter.lastPaint;
    if (took) worker.push(took);
    await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
  }
  return { main, shown, worker };
}

// A click among them: the first query after a paint also builds the hit grid.
function findUnderClicks({ n, runs }) {
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const first = [];
  const later = [];
  let found = 0;
  for (let r = 0; r < runs; r++) {
    pageState.markerLayer.redraw();
    const target = pageState.aircraftMarkers['B' + ((r * 7717) % n)];
    const at = pageState.map.latLngToContainerPoint(target.getLatLng());
    const t0 = performance.now();
    const hit = pageState.markerLayer.markerAt(at.x, at.y);
    const t1 = performance.now();
    for (let k = 0; k < 100; k++) pageState.markerLayer.markerAt(at.x + (k % 7), at.y - (k % 5));
    const t2 = performance.now();
    if (hit) found++;
    first.push(t1 - t0);
    later.push((t2 - t1) / 100);
  }
  const painted = pageState.markerLayer.drawn.length;
  const painter = pageState.markerLayer.painterKind();
  pageState.processAircraftData({ aircraft: [] });
  return { first: median(first), later: median(later), found, painted, painter };
}

// Runs in the page: counts and times the updates that arrive over the stream, whichever thread
// read them (the stream worker's update, or the text parsed on the main thread).
function watchStream() {
  window.streamWatch = { count: 0, last: null };
  // Each message the live socket hands the page, until its picture is shown; a socket that the
  // page opens again after the watchdog dropped one is watched as soon as it is there.
  const watch = () => {
    const socket = pageState.liveStream.socket;
    if (!socket || socket.watched) return;
    socket.watched = true;
    const handle = socket.onmessage;
    socket.onmessage = (event) => {
      const start = performance.now();
      handle(event);
      pageState.markerLayer.finishPaint();
      const u = event.update;
      streamWatch.last = { start, main: performance.now() - start, worker: u && u.took !== undefined ? u.took : null };
      streamWatch.count++;
    };
  };
  watch();
  setInterval(watch, 20);
}

// RUNS updates of N objects sent over the live stream, each moving and turning every object: the
// main thread's wall time applying it, until its picture is shown, the stream worker's time on
// it, and the main thread's CPU per update (reading and parsing included where it does those).
async function streamUpdates(page, server, n, threadTime) {
  await page.evaluate(watchStream);
  // The page's watchdog drops a socket that stayed silent for 10 s, so an update may meet a
  // socket on its way out: then it goes again once the page has reconnected.
  const send = async (objects) => {
    const text = JSON.stringify({ aircraft: objects });
    const seen = await page.evaluate(() => streamWatch.count);
    for (let attempt = 0; ; attempt++) {
      await page.waitForFunction(() => pageState.socketIsOpen(), null, { timeout: 30000, polling: 50 });
      server.stream(text);
      try {
        return await page.waitForFunction((k) => streamWatch.count > k, seen, { timeout: 5000, polling: 5 });
      } catch (err) {
        if (attempt === 5) throw err;
      }
    }
  };
  await send(benchObjects(n, 0));
  await page.evaluate(() => pageState.markerLayer.painted());
  const main = [];
  const shown = [];
  const worker = [];
  const cpu0 = await threadTime();
  for (let r = 1; r <= RUNS; r++) {
    await send(benchObjects(n, r));
    const t = await page.evaluate(async () => {
      await pageState.markerLayer.painted();
      return { ...streamWatch.last, shown: performance.now() - streamWatch.last.start };
    });
    main.push(t.main);
    shown.push(t.shown);
    if (t.worker !== null) worker.push(t.worker);
  }
  const cpu = ((await threadTime()) - cpu0) * 1000 / RUNS;
  await send([]);
  return { main, shown, worker, cpu };
}

async function benchTrace({ runs }) {
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  pageState.map.setView([47, 8], 9, { animate: false });
  const dots = Array.from({ length: 6000 }, (_, i) => [
    46.8 + 0.4 * Math.sin(i / 300) + i / 30000,
    7.6 + 0.6 * Math.cos(i / 250),
    pageModules.altitudeColor('aircraft', (i * 7) % 40000),
  ]);
  const add = [];
  const repaint = [];
  for (let r = 0; r < runs; r++) {
    pageModules.clearTrace();
    pageModules.traceLayer.addTo(pageState.map);
    const canvas = document.querySelector('.leaflet-overlay-pane canvas');
    const t0 = performance.now();
    pageModules.traceLayer.add(dots);
    canvas.getContext('2d').getImageData(0, 0, 1, 1); // make the canvas finish drawing
    const t1 = performance.now();
    pageModules.traceLayer.repaint();
    canvas.getContext('2d').getImageData(0, 0, 1, 1);
    const t2 = performance.now();
    add.push(t1 - t0);
    repaint.push(t2 - t1);
    await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
  }
  pageModules.clearTrace();
  return { add: median(add), repaint: median(repaint) };
}

async function main() {
  const iconDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-bench-icons-'));
  require('child_process').execFileSync('node', [path.join(ROOT, 'tools/icons/make_icons.js'), iconDir]);
  const server = await staticServer(iconDir);
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-bench-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 800 },
    deviceScaleFactor: 1,
  });
  await context.route((url) => !/^127\.0\.0\.1$/.test(url.hostname), (route) => route.abort());
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => typeof pageState !== 'undefined' && pageState.map instanceof L.Map);
  await importPageModules(page);
  // Let the failing socket and poll settle so they do not run inside a measurement.
  await page.waitForTimeout(1000);
  console.log(
    `Chromium ${context.browser() ? context.browser().version() : ''}, ${RUNS} runs each, medians; ` +
      `load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`,
  );
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  for (const n of SIZES) {
    await page.evaluate(setupObjects, { entries: benchObjects(n, 0), painter: PAINTER });
    if (n === PROFILE) await startProfile(cdp);
    const cpu0 = await threadTime();
    const times = await page.evaluate(runUpdates, { runs: RUNS });
    const cpu = ((await threadTime()) - cpu0) * 1000 / RUNS;
    if (n === PROFILE) await printProfile(cdp, RUNS);
    const c = await page.evaluate(findUnderClicks, { n, runs: RUNS });
    console.log(
      `update of ${n} moving objects (${c.painted} painted, ${c.painter}): ${median(times.main).toFixed(1)} ms wall on the main thread, ` +
        `${median(times.shown).toFixed(1)} ms until shown` +
        (times.worker.length
          ? ` (paint worker: ${median(times.worker.map((t) => t.compose)).toFixed(1)} ms composing, ` +
            `${median(times.worker.map((t) => t.bitmap)).toFixed(1)} ms making the bitmap), `
          : ', ') +
        `${cpu.toFixed(1)} ms main-thread CPU per update (mean); icon under a click ${c.first.toFixed(2)} ms ` +
        `(hit grid built), ${c.later.toFixed(3)} ms after (${c.found}/${RUNS} found)`,
    );
  }
  for (const n of SIZES) {
    const u = await streamUpdates(page, server, n, threadTime);
    console.log(
      `update of ${n} moving objects over the stream: ${median(u.main).toFixed(1)} ms wall on the main thread applying it, ` +
        `${median(u.shown).toFixed(1)} ms until shown, ${u.cpu.toFixed(1)} ms main-thread CPU per update (mean, reading and parsing included)` +
        (u.worker.length ? `; stream worker ${median(u.worker).toFixed(1)} ms reading it` : '; read on the main thread'),
    );
  }
  const cpu0 = await threadTime();
  const t = await page.evaluate(benchTrace, { runs: RUNS });
  t.cpu = ((await threadTime()) - cpu0) * 1000 / RUNS;
  console.log(
    `trace of 6000 points: added and painted ${t.add.toFixed(1)} ms, full repaint ${t.repaint.toFixed(1)} ms ` +
      `(wall; main-thread CPU of both with the set-up ${t.cpu.toFixed(1)} ms per run)`,
  );
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  await context.close();
  server.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
  fs.rmSync(iconDir, { recursive: true, force: true });
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
