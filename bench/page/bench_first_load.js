#!/usr/bin/env node
// What the map page's first load carries over the wire: the real program fed by the demo receiver,
// the page opened in headless Chromium with no tile server reachable (the harness aborts every
// request off the loopback), so that the offline basemap loads as it does in the field. Sums the
// bytes Chromium received for the page and everything it asked of the program (compressed as sent,
// headers included), and those of the offline basemap's files (shapes and their reader) alone,
// which a page whose tiles load never asks for.
//
// Usage: node bench/page/bench_first_load.js [--objects 200] [--runs 3]
'use strict';
const os = require('os');
const { launchBrowser } = require('../../tests/page/harness');
const { startLiveProgram, openLivePage, median, option } = require('./live_program');

const OBJECTS = Number(option('objects', 200));
const RUNS = Number(option('runs', 3));
const OFFLINE_FILES = /\/static\/vendor\/(world-atlas|topojson-client)\//;

async function once(program) {
  const browser = await launchBrowser();
  try {
    const page = await openLivePage(browser.context, program.port, OBJECTS);
    await page.waitForFunction(() => pageState.offlineFallback && pageState.baseLayers.offline.ready(), null, { timeout: 60000 });
    return await page.evaluate((pattern) => {
      const offline = new RegExp(pattern);
      const entries = [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')];
      let total = 0;
      let basemap = 0;
      for (const entry of entries) {
        if (!entry.name.startsWith(location.origin)) continue;
        total += entry.transferSize;
        if (offline.test(entry.name)) basemap += entry.transferSize;
      }
      return { total, basemap };
    }, OFFLINE_FILES.source);
  } finally {
    await browser.close();
  }
}

async function main() {
  const program = await startLiveProgram(OBJECTS);
  try {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await once(program));
    const kb = (n) => (n / 1024).toFixed(0) + ' KB';
    console.log(
      `first load with the offline basemap, ${OBJECTS} demo objects, median of ${RUNS}: ` +
        `${kb(median(runs.map((r) => r.total)))} from the program, of which the offline basemap ` +
        `${kb(median(runs.map((r) => r.basemap)))}; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`,
    );
  } finally {
    await program.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
