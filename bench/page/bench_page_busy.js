#!/usr/bin/env node
// How busy the map page's main thread is with live traffic: the real program fed by the real demo
// receiver (both on free ports of 127.0.0.1), the page open in headless Chromium with the map over
// the traffic, live updates running. Chromium's own counters give the main thread's time in tasks
// (busy, wall clock) and its CPU time over each window; both are printed as a share of the window.
//
// --labels switches the labels beside the icons on before measuring; --zoom views the traffic at
// another zoom than 9 (lower: more objects in view competing for label places). --throttle N slows
// the page's CPU N times (Chromium's CPU throttling, as DevTools does), standing in for a small
// board's browser: a 4-core arm64 board is taken as about 4 times slower than this machine.
//
// Usage: node bench/page/bench_page_busy.js [--objects 2000,10000] [--windows 3] [--seconds 10]
//        [--labels] [--zoom 9] [--throttle 4] [--profile]
// TARVELO_BIN and DEMO_RECEIVER_BIN choose other binaries (the page comes with the program).
'use strict';
const os = require('os');
const { launchBrowser } = require('../../tests/page/harness');
const { startProfile, printProfile } = require('./cpu_profile');
const { startLiveProgram, openLivePage, sleep, median, option } = require('./live_program');

const OBJECTS = option('objects', '2000,10000').split(',').map(Number);
const WINDOWS = Number(option('windows', 3));
const SECONDS = Number(option('seconds', 10));
const THROTTLE = Number(option('throttle', 1));
// --profile: Chromium's CPU profile of the last window, as self time per function and second.
const PROFILE = process.argv.includes('--profile');
const LABELS = process.argv.includes('--labels');
const ZOOM = Number(option('zoom', 9));

async function measure(objects) {
  const program = await startLiveProgram(objects);
  const browser = await launchBrowser();
  try {
    const page = await openLivePage(browser.context, program.port, objects);
    if (ZOOM !== 9) await page.evaluate((z) => pageState.map.setZoom(z, { animate: false }), ZOOM);
    if (LABELS) {
      await page.evaluate(() => pageState.setLabels(true));
      await page.waitForFunction(() => pageState.objectLabels.placed().some((p) => p.text !== p.id), null, { timeout: 60000, polling: 500 });
    }
    const cdp = await browser.context.newCDPSession(page);
    if (THROTTLE !== 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: THROTTLE });
    await sleep(3000);
    await cdp.send('Performance.enable');
    const metrics = async () => {
      const m = (await cdp.send('Performance.getMetrics')).metrics;
      const get = (k) => m.find((x) => x.name === k).value;
      return { at: get('Timestamp'), busy: get('TaskDuration'), cpu: get('ThreadTime') };
    };
    // The stream worker's time per update, where the page has one (its thread is not the main one).
    const tally = () => page.evaluate(() => (typeof pageState === 'object' && pageState.liveStream ? { ...pageState.liveStream.tally } : null));
    const busy = [];
    const cpu = [];
    const streamMs = [];
    for (let w = 0; w < WINDOWS; w++) {
      if (PROFILE && w === WINDOWS - 1) await startProfile(cdp);
      const a = await metrics();
      const ta = await tally();
      await sleep(SECONDS * 1000);
      const b = await metrics();
      const tb = await tally();
      if (ta && tb && tb.updates > ta.updates) streamMs.push((tb.ms - ta.ms) / (tb.updates - ta.updates));
      if (PROFILE && w === WINDOWS - 1) await printProfile(cdp, SECONDS, 'ms/s');
      busy.push((100 * (b.busy - a.busy)) / (b.at - a.at));
      cpu.push((100 * (b.cpu - a.cpu)) / (b.at - a.at));
    }
    const shown = await page.evaluate(() => ({
      markers: Object.keys(pageState.aircraftMarkers).length,
      painted: pageState.markerLayer ? (pageState.markerLayer.drawn || pageState.markerLayer._drawn).length : document.querySelectorAll('.leaflet-marker-icon').length,
      painter: pageState.markerLayer ? pageState.markerLayer.painterKind() : 'DOM markers',
      labels: pageState.objectLabels ? pageState.objectLabels.placed().length : 0,
    }));
    return { objects, busy, cpu, streamMs, ...shown };
  } finally {
    await browser.close();
    await program.close();
  }
}

async function main() {
  const throttled = THROTTLE !== 1 ? `, CPU throttled x${THROTTLE}` : '';
  console.log(`main thread of the page${LABELS ? ' with labels on' : ''}${throttled}, ${WINDOWS} windows of ${SECONDS} s each, medians; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  for (const n of OBJECTS) {
    const r = await measure(n);
    console.log(
      `${r.objects} demo objects (${r.markers} on the page, ${r.painted} painted, ${r.painter}` +
        (LABELS ? `, ${r.labels} labels at zoom ${ZOOM}` : '') +
        `): ` +
        `busy ${median(r.busy).toFixed(1)} % of wall time (windows ${r.busy.map((x) => x.toFixed(1)).join(', ')}), ` +
        `CPU ${median(r.cpu).toFixed(1)} %` +
        (r.streamMs.length ? `; stream worker ${median(r.streamMs).toFixed(1)} ms per update` : '') +
        `; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`,
    );
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
