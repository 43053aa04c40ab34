#!/usr/bin/env node
// Times the traffic table in headless Chromium: one live update of a table of N objects (the
// server sorts, filters and cuts the list; the page reads the answer's rows in view, with a
// screenful either side, and draws them), and a scroll of the list within the rows it holds.
// Prints medians in milliseconds.
//
// Usage: node bench/page/bench_traffic_table.js [--runs 15]
// The page is the real page/ modules in the reference page, served from 127.0.0.1; the
// table's own poll is answered with an empty list, so only the benchmark's answers reach it; the
// number of rows it asks for is the size of the benchmark's answers.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const { renderIndex, pageFile, vendorFile } = require('../../tests/page/page_assembly');
const { launchBrowser } = require('../../tests/page/harness');

const ROOT = path.join(__dirname, '..', '..');
const RUNS = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 15;
const SIZES = [2000, 10000];

let askedRows = 0;

function staticServer() {
  const html = renderIndex(true, 'bench', '');
  const server = http.createServer((req, res) => {
    const p = new URL(req.url, 'http://x').pathname;
    if (p === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      return res.end(html);
    }
    if (p === '/api/objects') {
      askedRows = Number(new URL(req.url, 'http://x').searchParams.get('count')) || askedRows;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end('{"objects":[],"offset":0,"shown":0,"not_shown":0,"total":0,"positions":[]}');
    }
    const file = p.startsWith('/static/vendor/') ? vendorFile(ROOT, p.slice(15)) : pageFile(p);
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': file.endsWith('.js') ? 'text/javascript' : 'text/css' });
    return res.end(fs.readFileSync(file));
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

// Runs in the page: RUNS answers of the `rows` rows in view of a table of N objects, whose figures
// change between answers, the JSON text parsed and applied as the table's poll does, unsorted,
// sorted by altitude, and filtered (the answers are what the server sends for each).
async function benchTable({ n, runs, rows }) {
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const answer = (r) =>
    JSON.stringify({
      offset: 0,
      shown: n,
      not_shown: 0,
      total: n,
      positions: [],
      objects: Array.from({ length: Math.min(rows, n) }, (_, i) => ({
        unique_id: (0x3c0000 + i).toString(16).toUpperCase(),
        system: 'ADS-B',
        icon: 'plane_large',
        name: 'DLH' + (i % 10000),
        altitude: ((i * 7919 + r * 31) % 12000) + 0.25,
        speed: 120 + (i % 150) + r / 10,
        vertical_rate: ((i % 21) - 10) * 0.508,
        track: (i * 37 + r) % 360,
        squawk: '1000',
        sources: ['station-' + (i % 20), 'station-' + ((i + 5) % 20)],
        seen: (i % 30) / 10,
      })),
    });
  const texts = Array.from({ length: runs }, (_, r) => answer(r));
  const head = (key) => document.querySelector(`.traffic-table-head span[data-key="${key}"]`);
  const filter = document.getElementById('traffic-table-filter');
  const timings = {};
  for (const mode of ['unsorted', 'sorted by altitude', 'sorted and filtered']) {
    if (mode === 'sorted by altitude') head('altitude').click();
    if (mode === 'sorted and filtered') {
      filter.value = 'dlh1';
      filter.dispatchEvent(new Event('input'));
    }
    const parse = [];
    const apply = [];
    for (let r = 0; r < runs; r++) {
      const t0 = performance.now();
      const data = JSON.parse(texts[r]);
      const t1 = performance.now();
      pageState.trafficTable.applyAnswer(data);
      document.body.offsetHeight; // style and layout of the redrawn rows
      const t2 = performance.now();
      parse.push(t1 - t0);
      apply.push(t2 - t1);
      await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    }
    timings[mode] = { parse: median(parse), apply: median(apply) };
  }
  filter.value = '';
  filter.dispatchEvent(new Event('input'));
  const body = document.getElementById('traffic-table-body');
  pageState.trafficTable.applyAnswer(JSON.parse(texts[0]));
  const scroll = [];
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    body.scrollTop = (r % 2) * 20 * 22; // within the rows held: drawn at once, nothing asked
    body.dispatchEvent(new Event('scroll'));
    document.body.offsetHeight;
    scroll.push(performance.now() - t0);
  }
  const rowsInDom = document.querySelectorAll('.traffic-table-row').length;
  return { n, timings, scroll: median(scroll), rowsInDom };
}

async function main() {
  const server = await staticServer();
  // The browser of the page tests: headless, kept off the network.
  const browser = await launchBrowser();
  const context = browser.context;
  const page = await context.newPage();
  console.log(`Chromium ${context.browser() ? context.browser().version() : ''}, ${RUNS} runs each, medians`);
  for (const n of SIZES) {
    // A fresh page per size: no sort order or filter carried over.
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.evaluate(() => localStorage.clear());
    await page.waitForFunction(() => typeof pageState !== 'undefined' && !!pageState.map && !!pageState.trafficTable);
    await page.evaluate(() => pageState.trafficTable.setOpen(true));
    await page.waitForTimeout(1000); // the first poll and the failing socket settle
    const r = await page.evaluate(benchTable, { n, runs: RUNS, rows: askedRows });
    for (const [mode, t] of Object.entries(r.timings))
      console.log(`table update of ${n} objects (${askedRows} rows asked), ${mode}: JSON read ${t.parse.toFixed(2)} ms, drawn ${t.apply.toFixed(2)} ms`);
    console.log(`scroll of ${n} objects: ${r.scroll.toFixed(1)} ms; row elements in the page: ${r.rowsInDom}`);
  }
  await browser.close();
  server.close();
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
