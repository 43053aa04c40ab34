#!/usr/bin/env node
// The store's memory budget under a flood: the real program (build/app/TARVELO_V2) reads one TCP
// source that sends ADS-B positions of 50,000 distinct aircraft as fast as the program takes them,
// every line a new position of one of them, so every line adds a track point. The program's
// resident size (VmRSS of /proc/PID/status) and its /metrics figures are sampled every 10 s.
//
//   node bench/e2e/memory_budget_flood.js [--minutes 30] [--objects 50000] [--every 10]
//                                         [--budget-mb N] [--program PATH]
//
// Without --budget-mb the program runs with its default budget (256 MB). Prints one line per sample
// (minutes, RSS, the store's count of its bytes, the track limit's effect, the line rate) and at the
// end the RSS at the first sample, at 5, 15 and 30 minutes (or the last), and the spread of the RSS
// over the samples from the first minute on.
'use strict';
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

function args() {
  const o = {};
  const rest = process.argv.slice(2);
  for (let i = 0; i < rest.length; i += 2) o[rest[i].replace(/^--/, '')] = rest[i + 1];
  return o;
}
const o = args();
const minutes = Number(o.minutes || 30);
const objects = Number(o.objects || 50000);
const everyMs = Number(o.every || 10) * 1000;
const ROOT = path.join(__dirname, '..', '..');
const PROGRAM = path.resolve(o.program || process.env.TARVELO_BIN || path.join(ROOT, 'build', 'app', 'TARVELO_V2'));
const ROUNDS = 20; // positions per aircraft in the buffer sent over and over

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Every aircraft moves a little in each round; the buffer starts over with the first round, which
// is still a new position for each of them.
function floodBuffer() {
  const parts = [];
  for (let r = 0; r < ROUNDS; r++) {
    let text = '';
    for (let i = 0; i < objects; i++) {
      const lat = (40 + (i % 250) * 0.04 + r * 0.0001).toFixed(4);
      const lon = (5 + Math.floor(i / 250) * 0.04).toFixed(4);
      text += `#A:${(0x100000 + i).toString(16)},0,T${i},,${lat},${lon},10000,90,300,0,,,,,,3,00\n`;
    }
    parts.push(Buffer.from(text));
  }
  return Buffer.concat(parts);
}

function metrics(text) {
  const out = {};
  for (const line of text.split('\n')) {
    if (!line || line[0] === '#') continue;
    const space = line.lastIndexOf(' ');
    out[line.slice(0, space)] = Number(line.slice(space + 1));
  }
  return out;
}

async function scrape(port) {
  try {
    const r = await fetch(`http://127.0.0.1:${port}/metrics`, { signal: AbortSignal.timeout(20000) });
    return metrics(await r.text());
  } catch {
    return {};
  }
}

async function main() {
  const buffer = floodBuffer();
  let sending = true;
  const receiver = net.createServer((socket) => {
    socket.on('error', () => {});
    let at = 0;
    const chunk = 1 << 20;
    const pump = () => {
      while (sending) {
        const end = Math.min(at + chunk, buffer.length);
        const more = socket.write(buffer.subarray(at, end));
        at = end === buffer.length ? 0 : end;
        if (!more) return socket.once('drain', pump);
      }
      socket.end();
    };
    pump();
  });
  await new Promise((r) => receiver.listen(0, '127.0.0.1', r));
  const webPort = await freePort();
  const argv = ['127.0.0.1', String(receiver.address().port), '--no-gui', '--start-sources', '--port', String(webPort)];
  if (o['budget-mb']) argv.push('--store-memory-mb', String(o['budget-mb']));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-flood-'));
  const program = spawn(PROGRAM, argv, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'], env: Object.assign({}, process.env, { HOME: dir }) });
  let budgetWarnings = 0;
  program.stderr.on('data', (d) => (budgetWarnings += (String(d).match(/Store at its memory budget/g) || []).length));
  const stop = () => {
    sending = false;
    program.kill('SIGTERM');
    receiver.close();
  };
  process.on('SIGINT', () => {
    stop();
    process.exit(130);
  });

  console.log(`flood: ${objects} aircraft, every line a new position, ${minutes} min, budget ${o['budget-mb'] ? o['budget-mb'] + ' MB' : 'default'}`);
  console.log(`  program ${PROGRAM}, load ${load()}`);
  console.log('  min    RSS MiB  store MiB  budget MiB  track points given up  objects  lines/s (last period)');
  const t0 = Date.now();
  const samples = [];
  let lastLines = 0;
  let lastAt = t0;
  while (Date.now() - t0 < minutes * 60000) {
    await sleep(Math.min(everyMs, minutes * 60000 - (Date.now() - t0)));
    const m = await scrape(webPort);
    const now = Date.now();
    const rss = rssKiB(program.pid) / 1024;
    const lines = Object.entries(m).filter(([k]) => k.startsWith('tarvelo_lines_received_total')).reduce((a, [, v]) => a + v, 0);
    const rate = ((lines - lastLines) * 1000) / (now - lastAt);
    lastLines = lines;
    lastAt = now;
    const objectsHeld = m['tarvelo_objects{system="adsb"}'];
    const s = { min: (now - t0) / 60000, rss, store: (m.tarvelo_store_bytes || 0) / 1048576 };
    samples.push(s);
    console.log(
      `  ${s.min.toFixed(1).padStart(5)}  ${rss.toFixed(0).padStart(7)}  ${s.store.toFixed(1).padStart(9)}  ` +
        `${((m.tarvelo_store_budget_bytes || 0) / 1048576).toFixed(0).padStart(10)}  ` +
        `${String(m.tarvelo_track_points_trimmed_total ?? '-').padStart(21)}  ${String(objectsHeld ?? '-').padStart(7)}  ` +
        `${rate.toFixed(0).padStart(9)}  load ${load()}`,
    );
  }
  stop();
  const at = (minute) => samples.reduce((best, s) => (Math.abs(s.min - minute) < Math.abs(best.min - minute) ? s : best));
  const after = samples.filter((s) => s.min >= 1);
  const rssAfter = after.map((s) => s.rss);
  console.log(
    `RSS: first ${samples[0].rss.toFixed(0)} MiB, 5 min ${at(5).rss.toFixed(0)}, 15 min ${at(15).rss.toFixed(0)}, ` +
      `30 min (or last) ${at(30).rss.toFixed(0)} MiB`,
  );
  if (rssAfter.length)
    console.log(
      `from 1 min on: RSS ${Math.min(...rssAfter).toFixed(0)} to ${Math.max(...rssAfter).toFixed(0)} MiB ` +
        `(spread ${((100 * (Math.max(...rssAfter) - Math.min(...rssAfter))) / Math.min(...rssAfter)).toFixed(1)} %); ` +
        `budget warnings in the event log: ${budgetWarnings}; load ${load()}`,
    );
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
