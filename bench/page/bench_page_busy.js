#!/usr/bin/env node
// How busy the map page's main thread is with live traffic: the real program fed by the real demo
// receiver (both on free ports of 127.0.0.1), the page open in headless Chromium with the map over
// the traffic, live updates running. Chromium's own counters give the main thread's time in tasks
// (busy, wall clock) and its CPU time over each window; both are printed as a share of the window.
//
// Usage: node bench/page/bench_page_busy.js [--objects 2000,10000] [--windows 3] [--seconds 10] [--profile]
// TARVELO_BIN and DEMO_RECEIVER_BIN choose other binaries (the page comes with the program).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { launchBrowser, freePort, httpGet } = require('../../tests/page/harness');
const { startProfile, printProfile } = require('./cpu_profile');

const ROOT = path.join(__dirname, '..', '..');
const PROGRAM = path.resolve(process.env.TARVELO_BIN || path.join(ROOT, 'build', 'app', 'TARVELO_V2'));
const DEMO = path.resolve(process.env.DEMO_RECEIVER_BIN || path.join(ROOT, 'build', 'tools-bin', 'demo_receiver'));
const CENTRE = [52.3667, 9.7167]; // the demo's default centre

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const OBJECTS = option('objects', '2000,10000').split(',').map(Number);
const WINDOWS = Number(option('windows', 3));
const SECONDS = Number(option('seconds', 10));
// --profile: Chromium's CPU profile of the last window, as self time per function and second.
const PROFILE = process.argv.includes('--profile');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const children = new Set();
process.on('exit', () => children.forEach((c) => c.kill('SIGKILL')));
function start(bin, argv, dir) {
  const child = spawn(bin, argv, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, HOME: dir } });
  children.add(child);
  let out = '';
  child.stdout.on('data', (d) => (out = (out + d).slice(-4000)));
  child.stderr.on('data', (d) => (out = (out + d).slice(-4000)));
  child.on('exit', () => children.delete(child));
  return { child, output: () => out };
}
function stop(p) {
  return new Promise((resolve) => {
    if (p.child.exitCode !== null) return resolve();
    p.child.on('exit', resolve);
    p.child.kill('SIGTERM');
    setTimeout(() => p.child.kill('SIGKILL'), 5000);
  });
}

async function measure(objects) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-busy-'));
  const demoPort = await freePort();
  // Traffic made ahead and sent in a loop: the sender costs next to nothing.
  const demo = start(DEMO, ['--port', String(demoPort), '--objects', String(objects), '--preload', '120'], dir);
  for (let i = 0; !/listening on/.test(demo.output()); i++) {
    if (i > 1200) throw new Error('demo receiver did not start:\n' + demo.output());
    await sleep(100);
  }
  const port = await freePort();
  const program = start(PROGRAM, ['--no-gui', '127.0.0.1', String(demoPort), '--port', String(port)], dir);
  for (let i = 0; ; i++) {
    const res = await httpGet(port, '/api/aircraft', undefined, 30000).catch(() => null);
    if (res && res.status === 200) break;
    if (i > 300) throw new Error('program did not serve:\n' + program.output());
    await sleep(100);
  }
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForFunction(() => typeof map !== 'undefined' && map instanceof L.Map);
    await page.evaluate((c) => map.setView(c, 9, { animate: false }), CENTRE);
    await page.waitForFunction((n) => Object.keys(window.aircraftMarkers).length >= n * 0.95, objects, { timeout: 120000, polling: 500 });
    await sleep(3000);
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metrics = async () => {
      const m = (await cdp.send('Performance.getMetrics')).metrics;
      const get = (k) => m.find((x) => x.name === k).value;
      return { at: get('Timestamp'), busy: get('TaskDuration'), cpu: get('ThreadTime') };
    };
    const busy = [];
    const cpu = [];
    for (let w = 0; w < WINDOWS; w++) {
      if (PROFILE && w === WINDOWS - 1) await startProfile(cdp);
      const a = await metrics();
      await sleep(SECONDS * 1000);
      const b = await metrics();
      if (PROFILE && w === WINDOWS - 1) await printProfile(cdp, SECONDS, 'ms/s');
      busy.push((100 * (b.busy - a.busy)) / (b.at - a.at));
      cpu.push((100 * (b.cpu - a.cpu)) / (b.at - a.at));
    }
    const shown = await page.evaluate(() => ({
      markers: Object.keys(window.aircraftMarkers).length,
      painted: window.markerLayer ? (markerLayer.drawn || markerLayer._drawn).length : document.querySelectorAll('.leaflet-marker-icon').length,
      painter: window.markerLayer ? markerLayer.painterKind() : 'DOM markers',
    }));
    return { objects, busy, cpu, ...shown };
  } finally {
    await browser.close();
    await stop(program);
    await stop(demo);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  console.log(`main thread of the page, ${WINDOWS} windows of ${SECONDS} s each, medians; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  for (const n of OBJECTS) {
    const r = await measure(n);
    console.log(
      `${r.objects} demo objects (${r.markers} on the page, ${r.painted} painted, ${r.painter}): ` +
        `busy ${median(r.busy).toFixed(1)} % of wall time (windows ${r.busy.map((x) => x.toFixed(1)).join(', ')}), ` +
        `CPU ${median(r.cpu).toFixed(1)} %; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`,
    );
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
