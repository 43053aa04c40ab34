#!/usr/bin/env node
// How the map page answers the hand at live traffic: the real program fed by the real demo
// receiver, the page in headless Chromium at zoom 9 over the traffic with live updates running,
// then a scripted pan (mouse drags), zoom (mouse wheel) and a click on an icon that opens its
// popup. Prints the frame intervals (median, 95th percentile, largest) and the main thread's long
// tasks (over 50 ms) during each, and how long a popup took to open and to fill in.
//
// Usage: node bench/page/bench_page_interaction.js [--objects 10000] [--shots DIR] [--profile zoom]
// --shots saves a screenshot after each step. TARVELO_BIN and DEMO_RECEIVER_BIN as for
// bench_page_busy.js.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchBrowser } = require('../../tests/page/harness');
const { startLiveProgram, openLivePage, sleep, median, option } = require('./live_program');
const { startProfile, printProfile } = require('./cpu_profile');

const OBJECTS = option('objects', '10000').split(',').map(Number);
const SHOTS = option('shots', '');
// --profile pan|zoom|popup: Chromium's CPU profile of that step, as self time per function.
const PROFILE = option('profile', '');
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

// Runs in the page: from now on, every frame's time and every long task.
function watchFrames() {
  window.frameTimes = [];
  window.longTasks = [];
  // Pictures of the markers put on the screen: each costs the browser work on this thread.
  window.picturesShown = [];
  const show = pageState.markerLayer.show;
  pageState.markerLayer.show = function (...args) {
    const shown = show.apply(this, args);
    if (shown !== false) window.picturesShown.push(performance.now());
    return shown;
  };
  const frame = (t) => {
    window.frameTimes.push(t);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask' });
}

// Runs in the page: frames and long tasks since `from` (page time).
function framesSince(from) {
  const t = window.frameTimes.filter((x) => x >= from);
  const gaps = [];
  for (let i = 1; i < t.length; i++) gaps.push(t[i] - t[i - 1]);
  gaps.sort((a, b) => a - b);
  const at = (q) => (gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))] : NaN);
  const tasks = window.longTasks.filter((x) => x.start >= from);
  return {
    seconds: (performance.now() - from) / 1000,
    frames: t.length,
    median: at(0.5),
    p95: at(0.95),
    max: gaps.length ? gaps[gaps.length - 1] : NaN,
    pictures: window.picturesShown.filter((x) => x >= from).length,
    longTasks: tasks.length,
    longest: tasks.reduce((m, x) => Math.max(m, x.duration), 0),
    longTotal: tasks.reduce((s, x) => s + x.duration, 0),
  };
}

async function measure(objects) {
  const program = await startLiveProgram(objects);
  const browser = await launchBrowser();
  const shot = async (page, name) => {
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `${objects}-${name}.png`) });
  };
  try {
    const page = await openLivePage(browser.context, program.port, objects);
    await sleep(3000);
    await page.evaluate(watchFrames);
    const box = await page.evaluate(() => {
      const r = pageState.map.getContainer().getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const now = () => page.evaluate(() => performance.now());
    const cdp = PROFILE ? await browser.context.newCDPSession(page) : null;
    const profiled = async (name, step) => {
      if (PROFILE === name) await startProfile(cdp);
      const t0 = Date.now();
      await step();
      if (PROFILE === name) await printProfile(cdp, (Date.now() - t0) / 1000, 'ms/s');
    };
    const phases = {};
    await shot(page, 'start');

    // Pan: four drags of 300 px in 30 steps each, one per direction.
    let from = await now();
    await profiled('pan', async () => {
      for (const [dx, dy] of [[300, 0], [0, 200], [-300, 0], [0, -200]]) {
        await page.mouse.move(box.x, box.y);
        await page.mouse.down();
        for (let i = 1; i <= 30; i++) await page.mouse.move(box.x + (dx * i) / 30, box.y + (dy * i) / 30);
        await page.mouse.up();
        await sleep(300);
      }
    });
    phases.pan = await page.evaluate(framesSince, from);
    await shot(page, 'panned');

    // Zoom: three wheel steps in and three out, each until the map's zoom ends.
    from = await now();
    await profiled('zoom', async () => {
      for (const delta of [-100, -100, -100, 100, 100, 100]) {
        const zoomed = page.evaluate(() => new Promise((r) => pageState.map.once('zoomend', () => r(true))));
        await page.mouse.move(box.x, box.y);
        await page.mouse.wheel(0, delta);
        await Promise.race([zoomed, sleep(5000)]);
        await sleep(200);
        if (delta < 0) await shot(page, 'zoomed-in');
      }
    });
    phases.zoom = await page.evaluate(framesSince, from);
    await shot(page, 'zoomed-out');

    // Five clicks on the icon in the middle of the view (the topmost there, whichever it is when
    // the click lands: the objects move), each opening its popup, closed again after it filled in.
    from = await now();
    const opened = [];
    const filled = [];
    for (let k = 0; k < 5; k++) {
      const target = await page.evaluate(() => {
        const size = pageState.map.getSize();
        let best = null;
        // Older layers kept the painted position on the marker.
        const at = (i) => (pageState.markerLayer.paintedPoint ? pageState.markerLayer.paintedPoint(i) : { x: pageState.markerLayer.drawn[i].px, y: pageState.markerLayer.drawn[i].py });
        for (let i = 0; i < pageState.markerLayer.drawn.length; i++) {
          const p = at(i);
          const d = Math.hypot(p.x - size.x / 2, p.y - size.y / 2);
          if (!best || d < best.d) best = { x: p.x, y: p.y, d };
        }
        const r = pageState.map.getContainer().getBoundingClientRect();
        return best && { x: r.left + best.x, y: r.top + best.y };
      });
      const t0 = Date.now();
      await page.mouse.click(target.x, target.y);
      const id = await (await page.waitForFunction(() => Object.keys(pageState.aircraftPopups).find((id) => pageState.aircraftPopups[id].isOpen()) || false, null, { polling: 'raf' })).jsonValue();
      opened.push(Date.now() - t0);
      await page.waitForFunction((id) => pageState.aircraftPopups[id].getContent() !== 'Loading...', id, { polling: 'raf', timeout: 30000 });
      filled.push(Date.now() - t0);
      if (k === 0) await shot(page, 'popup');
      await page.evaluate(() => pageState.closeObjectPopups());
      await sleep(500);
    }
    phases.popup = await page.evaluate(framesSince, from);
    const painter = await page.evaluate(() => pageState.markerLayer.painterKind());
    return { objects, phases, opened: median(opened), filled: median(filled), painter, reading: await page.evaluate(() => (typeof pageModules.StreamWorkerSocket === 'function' && pageState.liveStream.socket instanceof pageModules.StreamWorkerSocket ? 'stream worker' : 'main thread')) };
  } finally {
    await browser.close();
    await program.close();
  }
}

async function main() {
  if (SHOTS) fs.mkdirSync(SHOTS, { recursive: true });
  console.log(`map page in hand, live traffic; load average ${load()}`);
  const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
  for (const n of OBJECTS) {
    const r = await measure(n);
    console.log(`${r.objects} demo objects (${r.painter}, stream read on the ${r.reading}):`);
    for (const [name, p] of Object.entries(r.phases))
      console.log(
        `  ${name}: ${p.frames} frames, ${p.pictures} marker pictures, interval median ${f(p.median)} ms, p95 ${f(p.p95)} ms, max ${f(p.max)} ms; ` +
          `${p.longTasks} long tasks, longest ${f(p.longest)} ms, ${f((100 * p.longTotal) / (1000 * p.seconds))} % of the step's ${f(p.seconds)} s`,
      );
    console.log(`  popup open ${r.opened} ms after the click, filled in after ${r.filled} ms (medians of 5); load average ${load()}`);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
