#!/usr/bin/env node
// Alert rules under load, in the real program: lines/s it ingests and its resident size with no
// rules and with 64 jagged polygons of 1,000 points over 10,000 aircraft, and what is left of the
// memory once the rules are removed again.
//
//   node bench/e2e/alert_rules_load.js [--runs 3] [--lines 20000000] [--objects 10000] [--program PATH]
//                                      [--zones polygons|circles] [--address-space-mb N]
//
// --zones circles posts 64 circles of 19,000 km instead (every aircraft in every zone), and halfway
// through the lines replaces them by 64 others of the same size, as a page replacing a rule set.
// --address-space-mb runs the program under that limit of its address space (prlimit --as).
// The rules (or none) are posted first, like the page posts them; then a TCP peer on 127.0.0.1
// sends the aircraft's ADS-B lines, the same number in every run, as fast as the program reads them
// (its TCP source waits for room rather than drop, so the rate it reads is the rate it takes in).
// Lines/s is that number over the time from the first line to the last one received; the resident
// size is read then, with every run's tracks holding the same points. Each polygon covers a good
// part of the traffic area, so most aircraft are inside most zones and every zone's jagged edge
// runs through the traffic.
// The executable is copied to a directory of its own, where its alert rules file is written (the
// page's files are linked there from the build's app directory, or --files DIR).
// Runs alternate between the two cases; the figures are medians over the runs.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const { spawn } = require('child_process');

const ROOT = path.join(__dirname, '..', '..');

function args() {
  const o = {};
  const rest = process.argv.slice(2);
  for (let i = 0; i < rest.length; i += 2) o[rest[i].replace(/^--/, '')] = rest[i + 1];
  return o;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const loadAverage = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
function status(pid, field) {
  const m = new RegExp(field + ':\\s+(\\d+) kB').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN; // MiB
}

// CPU seconds of the busiest thread (the parse thread under a flood) and of the whole process.
function cpu(pid) {
  const ticks = (stat) => {
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100; // utime, stime in USER_HZ
  };
  const threads = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      threads[tid] = ticks(fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8'));
    } catch (e) {
      // the thread ended meanwhile
    }
  }
  return { threads, all: ticks(fs.readFileSync(`/proc/${pid}/stat`, 'utf8')) };
}
const busiest = (before, after) =>
  Math.max(0, ...Object.keys(after.threads).map((t) => after.threads[t] - (before.threads[t] || 0)));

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

async function request(port, method, urlPath, body) {
  const t0 = process.hrtime.bigint();
  const res = await fetch(`http://127.0.0.1:${port}${urlPath}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body,
    signal: AbortSignal.timeout(60000),
  });
  const text = await res.text();
  return { status: res.status, text, ms: Number(process.hrtime.bigint() - t0) / 1e6 };
}
async function metric(port, name) {
  const { text } = await request(port, 'GET', '/metrics');
  let sum = 0;
  for (const line of text.split('\n')) if (line.startsWith(name)) sum += Number(line.split(' ').pop());
  return sum;
}

// The aircraft: a 100 x 100 grid over 48.5-51.5 N, 5-9 E, each line a small step of one aircraft.
const CENTRE = { lat: 50.0, lon: 7.0 };
function trafficLines(objects, steps) {
  const side = Math.ceil(Math.sqrt(objects));
  const parts = [];
  for (let s = 0; s < steps; s++)
    for (let a = 0; a < objects; a++) {
      const lat = 48.5 + (3.0 * (a % side)) / side + s * 0.0002;
      const lon = 5.0 + (4.0 * Math.floor(a / side)) / side + s * 0.0002;
      const icao = (0x400000 + a).toString(16).toUpperCase();
      parts.push(`#A:${icao},0,L${a},1000,${lat.toFixed(5)},${lon.toFixed(5)},3000,90,300,0,,,,,3100,3,00\n`);
    }
  return Buffer.from(parts.join(''));
}

// 64 polygons of 1,000 points: each a ring around a centre somewhere over the traffic, 3 to 5
// degrees of latitude across, its edge waving in and out at three scales (as bench/bench_alerts.cpp
// builds them); numbers with three decimals, so that the whole set fits the request limit.
function polygonRules(count = 64, points = 1000) {
  const rules = [];
  for (let k = 0; k < count; k++) {
    const cLat = CENTRE.lat + 0.8 * Math.sin(k * 1.7);
    const cLon = CENTRE.lon + 1.2 * Math.cos(k * 2.3);
    const r = 1.5 + (k % 5) * 0.25;
    const pts = [];
    for (let i = 0; i < points; i++) {
      const t = (2 * Math.PI * i) / points;
      const jag = 1 + 0.08 * Math.sin(7 * t + k) + 0.05 * Math.sin(23 * t + 2 * k) + 0.02 * Math.sin(61 * t + 3 * k);
      pts.push([+(cLat + r * jag * Math.sin(t)).toFixed(3), +(cLon + 1.5 * r * jag * Math.cos(t)).toFixed(3)]);
    }
    rules.push({ name: `Zone ${k}`, zone: { type: 'polygon', points: pts }, condition: { type: 'systems', systems: ['any'] } });
  }
  return JSON.stringify({ rules });
}

// 64 circles of 19,000 km round centres spread over the earth; `turn` moves the centres.
function circleRules(turn = 0) {
  const rules = [];
  for (let k = 0; k < 64; k++) {
    const zone = { type: 'circle', lat: -60 + ((k * 37 + turn * 11) % 120), lon: -180 + ((k * 53 + turn * 29) % 360), radius: 19000000 };
    rules.push({ name: `World ${turn}-${k}`, zone, condition: { type: 'systems', systems: ['any'] } });
  }
  return JSON.stringify({ rules });
}

const children = new Set();
process.on('exit', () => {
  for (const c of children) c.kill('SIGKILL');
});
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(130));

async function oneRun(o, withRules, lines, rulesText) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-alert-bench-'));
  const bin = path.join(dir, 'TARVELO_V2');
  fs.copyFileSync(o.program, bin);
  fs.chmodSync(bin, 0o755);
  for (const part of ['page', 'static', 'version.txt']) fs.symlinkSync(path.join(o.files, part), path.join(dir, part));

  // The receiver: the lines again and again until `o.loops` times, as fast as the program takes
  // them, once told to start.
  const sockets = new Set();
  let start = null;
  const started = new Promise((r) => (start = r));
  const peer = net.createServer(async (socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    await started;
    let sent = 0;
    const pump = () => {
      while (!socket.destroyed && sent < o.loops) {
        sent++;
        if (!socket.write(lines)) return socket.once('drain', pump);
      }
    };
    pump();
  });
  await new Promise((r) => peer.listen(0, '127.0.0.1', r));
  const port = await freePort();
  const argv = ['--no-gui', '127.0.0.1', String(peer.address().port), '--port', String(port), '--start-sources'];
  const limit = o['address-space-mb'] ? ['prlimit', `--as=${Number(o['address-space-mb']) * 1048576}`, bin] : [bin];
  const child = spawn(limit[0], [...limit.slice(1), ...argv], {
    cwd: dir,
    stdio: ['ignore', 'ignore', 'pipe'],
    env: Object.assign({}, process.env, { HOME: dir }),
  });
  children.add(child);
  let tail = '';
  let exited = null;
  child.stderr.on('data', (d) => (tail = (tail + d).slice(-2000)));
  child.on('exit', (code, sig) => {
    exited = sig || code;
    children.delete(child);
  });
  const result = { withRules, load: loadAverage() };
  try {
    for (let i = 0; ; i++) {
      if (exited !== null) throw new Error(`program ended (${exited}):\n${tail}`);
      if (i > 600) throw new Error('the program did not connect');
      if (sockets.size > 0 && (await request(port, 'GET', '/metrics').catch(() => null))) break;
      await sleep(100);
    }
    if (withRules) {
      const r = await request(port, 'POST', '/api/alert-rules', rulesText);
      if (r.status !== 200) throw new Error(`rules refused: ${r.status} ${r.text.slice(0, 300)}`);
      result.postMs = r.ms;
    }
    await sleep(1000); // the same pause in both cases, whatever posting the rules took
    result.rssBeforeMiB = status(child.pid, 'VmRSS');
    const total = o.loops * o.linesPerLoop;
    const t0 = process.hrtime.bigint();
    const cpu0 = cpu(child.pid);
    start();
    for (let received = 0, replaced = false; received < total; ) {
      if (exited !== null) throw new Error(`program ended (${exited}):\n${tail}`);
      await sleep(20);
      received = await metric(port, 'tarvelo_lines_received_total');
      if (withRules && o.zones === 'circles' && !replaced && received > total / 2) {
        replaced = true;
        const r = await request(port, 'POST', '/api/alert-rules', circleRules(1));
        if (r.status !== 200) throw new Error(`rules not replaced: ${r.status}`);
      }
    }
    result.linesPerSecond = total / (Number(process.hrtime.bigint() - t0) / 1e9);
    const cpu1 = cpu(child.pid);
    result.parseNsPerLine = (busiest(cpu0, cpu1) / total) * 1e9;
    result.cpuNsPerLine = ((cpu1.all - cpu0.all) / total) * 1e9;
    result.rssMiB = status(child.pid, 'VmRSS');
    result.peakMiB = status(child.pid, 'VmHWM');
    const alerts = await request(port, 'GET', '/api/alerts');
    result.alertsBytes = alerts.text.length;
    result.alertsMs = alerts.ms;
    const answer = JSON.parse(alerts.text);
    result.alertsListed = answer.alerts.length;
    result.alertsActive = typeof answer.active === 'number' ? answer.active : answer.alerts.filter((a) => a.active).length;
    if (withRules) {
      const r = await request(port, 'POST', '/api/alert-rules', '{"rules": []}');
      if (r.status !== 200) throw new Error(`rules not removed: ${r.status}`);
      await sleep(5000);
      result.rssAfterRemovalMiB = status(child.pid, 'VmRSS');
    }
  } finally {
    for (const s of sockets) s.destroy();
    peer.close();
    if (exited === null) {
      child.kill('SIGTERM');
      for (let i = 0; exited === null && i < 100; i++) await sleep(100);
      if (exited === null) child.kill('SIGKILL');
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return result;
}

async function main() {
  const o = args();
  o.runs = Number(o.runs || 3);
  o.objects = Number(o.objects || 10000);
  o.program = path.resolve(o.program || process.env.TARVELO_BIN || path.join(ROOT, 'build', 'app', 'TARVELO_V2'));
  o.files = path.resolve(o.files || path.join(ROOT, 'build', 'app')); // the page and the icons it serves
  const steps = 20;
  const lines = trafficLines(o.objects, steps);
  o.linesPerLoop = o.objects * steps;
  o.loops = Math.max(1, Math.round(Number(o.lines || 20e6) / o.linesPerLoop));
  const rulesText = o.zones === 'circles' ? circleRules() : polygonRules();
  console.log(
    `alert rules under load: ${o.objects} aircraft, ${o.loops * o.linesPerLoop} lines per run, ${o.runs} runs per case; ` +
      `${o.zones === 'circles' ? '64 world-wide circles, replaced halfway' : '64 polygons'}, ` +
      `rules text ${(rulesText.length / 1024).toFixed(0)} KiB; program ${o.program}`,
  );
  const runs = { false: [], true: [] };
  for (let r = 0; r < o.runs; r++)
    for (const withRules of r % 2 ? [true, false] : [false, true]) {
      const res = await oneRun(o, withRules, lines, rulesText);
      runs[withRules].push(res);
      console.log(
        `  ${withRules ? 'with rules ' : 'no rules   '}: ${res.linesPerSecond.toFixed(0)} lines/s,` +
          ` CPU ${res.parseNsPerLine.toFixed(0)} ns a line in the busiest thread, ${res.cpuNsPerLine.toFixed(0)} ns in all,` +
          ` RSS ${res.rssBeforeMiB.toFixed(0)} MiB before the lines, ${res.rssMiB.toFixed(0)} MiB after` +
          ` (peak ${res.peakMiB.toFixed(0)}), /api/alerts ${res.alertsListed} listed of ${res.alertsActive} active,` +
          ` ${(res.alertsBytes / 1024).toFixed(0)} KiB in ${res.alertsMs.toFixed(0)} ms` +
          (withRules ? `, rules posted in ${res.postMs.toFixed(0)} ms, RSS 5 s after removing them ${res.rssAfterRemovalMiB.toFixed(0)} MiB` : '') +
          `; load ${res.load}`,
      );
    }
  const m = (list, key) => median(list.map((x) => x[key]));
  const base = m(runs.false, 'linesPerSecond');
  const ruled = m(runs.true, 'linesPerSecond');
  const parseBase = m(runs.false, 'parseNsPerLine');
  const parseRuled = m(runs.true, 'parseNsPerLine');
  console.log(
    `medians: no rules ${base.toFixed(0)} lines/s, ${parseBase.toFixed(0)} ns busiest-thread CPU a line, RSS ${m(runs.false, 'rssMiB').toFixed(0)} MiB; ` +
      `with rules ${ruled.toFixed(0)} lines/s (${((100 * ruled) / base).toFixed(1)} % of no rules), ${parseRuled.toFixed(0)} ns a line` +
      ` (${((100 * parseBase) / parseRuled).toFixed(1)} % of the lines per CPU second), RSS ${m(runs.true, 'rssMiB').toFixed(0)} MiB` +
      ` (peak ${m(runs.true, 'peakMiB').toFixed(0)}), after removal ${m(runs.true, 'rssAfterRemovalMiB').toFixed(0)} MiB; load now ${loadAverage()}`,
  );
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
