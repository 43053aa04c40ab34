#!/usr/bin/env node
// The history panel's first picture of a busy station's day: a recording of 10 million received
// lines of 2,000 aircraft over the 24 hours that just ended is written in the recorder's format,
// the real program started with --record on it, the page opened in headless Chromium and "Last
// day" shown. Times from the click on "Show" to the first drawn frame (the answer read, its
// tracks packed, the traces and objects painted), with the requests it took (an answer too large
// is asked again with a coarser step), then a seek to the end of the day (every trace painted in
// full), the heatmap's first picture and the work of one frame while the day plays at 100x. The
// first run also builds the recording's time index and is reported apart; the figures are the
// medians of the runs after it.
//
// Usage: node bench/page/bench_history_page.js [--lines 10000000] [--aircraft 2000] [--runs 3]
// (the recording, about 1 GB, is written to $TMPDIR and removed at the end)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, httpGet, launchBrowser } = require('../../tests/page/harness');
const { writeRecording } = require('../../tests/page/history_recording');
const { median, option } = require('./live_program');

const ROOT = path.join(__dirname, '..', '..');
const PROGRAM = path.resolve(process.env.TARVELO_BIN || path.join(ROOT, 'build', 'app', 'TARVELO_V2'));
const LINES = Number(option('lines', 10000000));
const AIRCRAFT = Number(option('aircraft', 2000));
const RUNS = Number(option('runs', 3));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startProgram(dir, recording) {
  const port = await freePort();
  // A receiver nobody listens on: the program retries it and serves the page meanwhile.
  const receiverPort = await freePort();
  const child = spawn(PROGRAM, ['--no-gui', '127.0.0.1', String(receiverPort), '--port', String(port), '--record', recording, '--record-max-mb', '4096'], {
    cwd: dir,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, HOME: dir },
  });
  let out = '';
  child.stdout.on('data', (d) => (out = (out + d).slice(-4000)));
  child.stderr.on('data', (d) => (out = (out + d).slice(-4000)));
  for (let i = 0; ; i++) {
    const res = await httpGet(port, '/', undefined, 30000).catch(() => null);
    if (res && res.status === 200) break;
    if (i > 300 || child.exitCode !== null) throw new Error('program did not serve:\n' + out);
    await sleep(100);
  }
  return { port, stop: () => new Promise((resolve) => (child.exitCode !== null ? resolve() : (child.on('exit', resolve), child.kill('SIGTERM')))) };
}

async function once(context, port) {
  const page = await context.newPage();
  try {
    await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'domcontentloaded', timeout: 60000 });
    await page.waitForFunction(() => typeof pageState !== 'undefined' && pageState.historyPanel, null, { timeout: 60000 });
    await page.evaluate(() => {
      pageState.map.setView([46.8, 7.8], 8, { animate: false });
      pageState.historyPanel.setOpen(true);
      document.getElementById('history-period').value = 'day';
    });
    await page.click('#history-show');
    await page.waitForFunction(() => !pageState.history.loading && (pageState.history.shown || /No|Nothing/.test(document.getElementById('history-message').textContent)), null, { timeout: 120000, polling: 50 });
    return await page.evaluate(() => {
      const h = pageState.history;
      if (!h.shown) throw new Error(document.getElementById('history-message').textContent);
      const first = h.firstFrameAt - h.shownAt;
      let at = performance.now();
      pageState.historyPanel.seek(h.to);
      const seekEnd = performance.now() - at;
      at = performance.now();
      pageState.historyPanel.showHeatmap(true);
      const heat = performance.now() - at;
      pageState.historyPanel.showHeatmap(false);
      // Playing at 100x from the middle of the day: the work of one frame (1.6 s of the period),
      // sixty frames in a row.
      pageState.historyPanel.seek(h.from + 43200);
      at = performance.now();
      for (let i = 1; i <= 60; i++) pageState.historyPanel.seek(h.from + 43200 + i * 1.6);
      const frame = (performance.now() - at) / 60;
      const answered = h.answeredAt - h.shownAt;
      const lastAsked = h.requestTimes[h.requestTimes.length - 1];
      return { first, seekEnd, heat, frame, requests: h.requests, retry: lastAsked, answer: answered - lastAsked, drawn: first - answered, tracks: h.tracks.length, points: h.points };
    });
  } finally {
    await page.close();
  }
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-bench-history-page-'));
  const recording = path.join(dir, 'lines.txt');
  const end = Date.now() / 1000 - 60;
  let at = Date.now();
  writeRecording(recording, { aircraft: AIRCRAFT, start: end - 86400, end, lines: LINES });
  console.log(`recording: ${LINES} lines of ${AIRCRAFT} aircraft, ${(fs.statSync(recording).size / 2 ** 20).toFixed(0)} MB, written in ${((Date.now() - at) / 1000).toFixed(1)} s`);
  const program = await startProgram(dir, recording);
  const browser = await launchBrowser();
  try {
    const cold = await once(browser.context, program.port);
    console.log(`first run (the time index built): first frame ${cold.first.toFixed(0)} ms, steps asked ${cold.requests.join(', ')} s`);
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await once(browser.context, program.port));
    const m = (key) => median(runs.map((r) => r[key])).toFixed(0);
    const r = runs[runs.length - 1];
    console.log(
      `last day, median of ${RUNS}: first frame ${m('first')} ms after "Show" (steps asked ${r.requests.join(', ')} s; ` +
        `${r.tracks} tracks, ${r.points} points): the first answer(s) refused until ${m('retry')} ms, the last read and ` +
        `packed in ${m('answer')} ms, drawn in ${m('drawn')} ms; seek to the end ${m('seekEnd')} ms; heatmap ${m('heat')} ms; a frame of playing at 100x ${median(runs.map((x) => x.frame)).toFixed(1)} ms; ` +
        `runs ${runs.map((x) => x.first.toFixed(0)).join(', ')} ms; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`,
    );
  } finally {
    await browser.close();
    await program.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
