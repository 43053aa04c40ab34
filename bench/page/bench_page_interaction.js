#!/usr/bin/env node
// How the map page answers the hand at live traffic: the real program fed by the real demo
// receiver, the page in headless Chromium at zoom 9 over the traffic with live updates running,
// then a scripted pan (mouse drags), zoom (mouse wheel) and a click on an icon that opens its
// popup. Prints the frame intervals (median, 95th percentile, largest) and the main thread's long
// tasks (over 50 ms) during each, and how long the popup took to open and to fill in.
//
// Usage: node bench/page/bench_page_interaction.js [--objects 10000] [--shots DIR]
// --shots saves a screenshot after each step. TARVELO_BIN and DEMO_RECEIVER_BIN as for
// bench_page_busy.js.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchBrowser } = require('../../tests/page/harness');
const { startLiveProgram, openLivePage, sleep } = require('./live_program');

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const OBJECTS = option('objects', '10000').split(',').map(Number);
const SHOTS = option('shots', '');
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

// Runs in the page: from now on, every frame's time and every long task.
function watchFrames() {
  window.frameTimes = [];
  window.longTasks = [];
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
    frames: t.length,
    median: at(0.5),
    p95: at(0.95),
    max: gaps.length ? gaps[gaps.length - 1] : NaN,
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
      const r = map.getContainer().getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const now = () => page.evaluate(() => performance.now());
    const phases = {};
    await shot(page, 'start');

    // Pan: four drags of 300 px in 30 steps each, one per direction.
    let from = await now();
    for (const [dx, dy] of [[300, 0], [0, 200], [-300, 0], [0, -200]]) {
      await page.mouse.move(box.x, box.y);
      await page.mouse.down();
      for (let i = 1; i <= 30; i++) await page.mouse.move(box.x + (dx * i) / 30, box.y + (dy * i) / 30);
      await page.mouse.up();
      await sleep(300);
    }
    phases.pan = await page.evaluate(framesSince, from);
    await shot(page, 'panned');

    // Zoom: three wheel steps in and three out, each until the map's zoom ends.
    from = await now();
    for (const delta of [-100, -100, -100, 100, 100, 100]) {
      const zoomed = page.evaluate(() => new Promise((r) => map.once('zoomend', r)));
      await page.mouse.move(box.x, box.y);
      await page.mouse.wheel(0, delta);
      await Promise.race([zoomed, sleep(5000)]);
      await sleep(200);
      if (delta < 0) await shot(page, 'zoomed-in');
    }
    phases.zoom = await page.evaluate(framesSince, from);
    await shot(page, 'zoomed-out');

    // A click on the painted icon nearest the middle of the view opens its popup.
    const target = await page.evaluate(() => {
      const size = map.getSize();
      let best = null;
      for (const m of markerLayer.drawn) {
        const d = Math.hypot(m.px - size.x / 2, m.py - size.y / 2);
        if (!best || d < best.d) best = { id: m.id, x: m.px, y: m.py, d };
      }
      const r = map.getContainer().getBoundingClientRect();
      return best && { id: best.id, x: r.left + best.x, y: r.top + best.y };
    });
    from = await now();
    const t0 = Date.now();
    await page.mouse.click(target.x, target.y);
    await page.waitForFunction((id) => !!aircraftPopups[id] && aircraftPopups[id].isOpen(), target.id, { polling: 'raf' });
    const opened = Date.now() - t0;
    await page.waitForFunction((id) => aircraftPopups[id].getContent() !== 'Loading...', target.id, { polling: 'raf', timeout: 30000 });
    const filled = Date.now() - t0;
    phases.popup = await page.evaluate(framesSince, from);
    await shot(page, 'popup');
    const painter = await page.evaluate(() => markerLayer.painterKind());
    return { objects, phases, opened, filled, painter, reading: await page.evaluate(() => (typeof StreamWorkerSocket === 'function' && aircraftSocket instanceof StreamWorkerSocket ? 'stream worker' : 'main thread')) };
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
        `  ${name}: ${p.frames} frames, interval median ${f(p.median)} ms, p95 ${f(p.p95)} ms, max ${f(p.max)} ms; ` +
          `${p.longTasks} long tasks, longest ${f(p.longest)} ms, ${f(p.longTotal)} ms in all`,
      );
    console.log(`  popup open ${r.opened} ms after the click, filled in after ${r.filled} ms; load average ${load()}`);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
