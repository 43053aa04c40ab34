#!/usr/bin/env node
// One heavy client on the LAN beside the ordinary ones: the real program fed by the real demo
// receiver over TCP (11,000 objects, each about once a second), pages on /ws/aircraft and a
// poller of /api/aircraft from 127.0.0.1, and in one window of each run a second computer
// (a client process bound to 127.0.0.2) looping the heaviest table query on 8 connections:
// `/api/objects?sort=altitude&order=desc&count=1000` with 1,000 `locate` ids.
//
//   node bench/e2e/heavy_lan_client.js [--bins OLD,NEW] [--runs 2] [--seconds 15] [--objects 11000]
//                                      [--pages 20] [--connections 8]
//
// Each run measures a window without the heavy client, then one with it, and prints for both the
// pages' snapshot gaps (median, 99th percentile), /api/aircraft's latency (median, gzip taken as a
// browser takes it), ingest (lines received per second, from /metrics), the heavy client's answers
// per second, and at the end the lines the demo receiver threw away from its send backlog. With
// --bins the programs take turns run by run, so old and new code are measured in one run.
'use strict';
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');
const WebSocket = require('ws');
const wp = require('./whole_program.js');

const { sleep, median, percentile, loadAverage, cpuSeconds } = wp;

function args() {
  const o = {};
  const rest = process.argv.slice(2);
  for (let i = 0; i < rest.length; i += 2) o[rest[i].replace(/^--/, '')] = rest[i + 1];
  return o;
}

// GET with a body read to its end; resolves with the status, the byte count and the time taken.
function timedGet(agent, port, urlPath, headers = {}) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const req = http.get({ host: '127.0.0.1', port, path: urlPath, agent, headers, timeout: 60000 }, (res) => {
      let bytes = 0;
      res.on('data', (d) => (bytes += d.length));
      res.on('end', () => resolve({ status: res.statusCode, bytes, ms: Number(process.hrtime.bigint() - t0) / 1e6 }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
  });
}

async function linesReceived(port) {
  const text = (await wp.httpGet(port, '/metrics')).body;
  let n = 0;
  for (const m of text.matchAll(/^tarvelo_lines_received_total\{[^}]*\} (\d+)$/gm)) n += Number(m[1]);
  return n;
}

// The second computer: its own process, so that reading its answers takes nothing from the
// measuring one. Prints the answers it got when told to stop.
function heavyClient(port, ids, connections) {
  const child = spawn(process.execPath, [__filename, '--client', String(port), '--connections', String(connections)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  child.stdin.write(ids.join(',') + '\n');
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  return {
    stop: () =>
      new Promise((resolve) => {
        child.on('exit', () => resolve(JSON.parse(out || '{"answers":0,"failed":0}')));
        child.stdin.end();
      }),
  };
}

async function runClient(o) {
  const port = Number(o.client);
  const connections = Number(o.connections || 8);
  // The ids come as the first line; the end of the input says stop.
  let input = '';
  let stopping = false;
  process.stdin.on('end', () => (stopping = true));
  await new Promise((resolve) => {
    process.stdin.on('data', (d) => {
      input += d;
      if (input.includes('\n')) resolve();
    });
  });
  const ids = input.trim().split(',');
  const target =
    '/api/objects?sort=altitude&order=desc&count=1000' + ids.map((id) => '&locate=' + encodeURIComponent(id)).join('');
  const agent = new http.Agent({ keepAlive: true, maxSockets: connections, localAddress: '127.0.0.2' });
  let answers = 0;
  let failed = 0;
  const loops = [];
  for (let c = 0; c < connections; c++)
    loops.push(
      (async () => {
        while (!stopping) {
          const r = await timedGet(agent, port, target, { 'Accept-Encoding': 'gzip' }).catch(() => ({ status: 0 }));
          if (r.status === 200) answers++;
          else failed++;
        }
      })(),
    );
  await Promise.all(loops);
  process.stdout.write(JSON.stringify({ answers, failed }));
  process.exit(0);
}

// One window: pages' gaps, /api/aircraft latencies and ingest over `seconds`.
async function measure(port, pages, seconds) {
  const gaps = [];
  const sockets = [];
  let measuring = false;
  for (let i = 0; i < pages; i++) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/aircraft`);
    let last = 0;
    ws.on('message', () => {
      const now = Date.now();
      if (measuring && last) gaps.push(now - last);
      last = now;
    });
    sockets.push(ws);
  }
  await sleep(2000);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const latencies = { gzip: [], identity: [] };
  const lines0 = await linesReceived(port);
  const t0 = Date.now();
  measuring = true;
  for (let i = 0; Date.now() - t0 < seconds * 1000; i++) {
    const encoding = i % 2 ? 'identity' : 'gzip';
    const r = await timedGet(agent, port, '/api/aircraft', { 'Accept-Encoding': encoding });
    if (r.status === 200) latencies[encoding].push(r.ms);
    await sleep(100);
  }
  measuring = false;
  const wall = (Date.now() - t0) / 1000;
  const lines = ((await linesReceived(port)) - lines0) / wall;
  for (const ws of sockets) ws.terminate();
  agent.destroy();
  return {
    gapMedian: median(gaps),
    gapP99: percentile(gaps, 99),
    aircraftMs: median(latencies.gzip),
    aircraftPlainMs: median(latencies.identity),
    lines,
  };
}

async function main(o) {
  const bins = (o.bins || wp.PROGRAM).split(',').map((b) => path.resolve(b));
  const runs = Number(o.runs || 2);
  const seconds = Number(o.seconds || 15);
  const objects = Number(o.objects || 11000);
  const pages = Number(o.pages || 20);
  const connections = Number(o.connections || 8);
  console.log(`heavy LAN client: ${objects} objects, ${pages} pages, ${connections} heavy connections, ${seconds} s windows, load ${loadAverage()}`);
  const results = bins.map(() => []);
  for (let r = 0; r < runs; r++)
    for (let b = 0; b < bins.length; b++) {
      const pair = await wp.startPair(['--objects', String(objects)], () => [], bins[b]);
      // Until the store holds the whole demo traffic.
      for (let i = 0; i < 300; i++) {
        const n = JSON.parse((await wp.httpGet(pair.port, '/api/aircraft')).body).aircraft.length;
        if (n >= objects * 0.98) break;
        await sleep(200);
      }
      const listed = JSON.parse((await wp.httpGet(pair.port, '/api/aircraft')).body).aircraft;
      const ids = listed.map((a) => a.unique_id).filter((id) => /^[0-9A-F]{6}$/.test(id));
      const located = ids.filter((_, i) => i % Math.max(1, Math.floor(ids.length / 1000)) === 0).slice(0, 1000);
      const load0 = loadAverage();
      const quiet = await measure(pair.port, pages, seconds);
      const c0 = cpuSeconds(pair.program.pid);
      const h0 = Date.now();
      const heavy = heavyClient(pair.port, located, connections);
      await sleep(1000);
      const busy = await measure(pair.port, pages, seconds);
      const client = await heavy.stop();
      const heavyWall = (Date.now() - h0) / 1000;
      const cpu = (cpuSeconds(pair.program.pid) - c0) / heavyWall;
      client.perSecond = client.answers / heavyWall;
      await pair.stop();
      const d = pair.demoState.disconnect || { sent: NaN, dropped: NaN };
      const res = { quiet, busy, client, lost: d.dropped, cpu, load: `${load0} -> ${loadAverage()}` };
      results[b].push(res);
      const f = (w) =>
        `gap median ${w.gapMedian} ms (p99 ${w.gapP99}), /api/aircraft ${w.aircraftMs.toFixed(2)} ms gzip, ${w.aircraftPlainMs.toFixed(2)} ms plain, ingest ${w.lines.toFixed(0)} lines/s`;
      console.log(`${bins[b]} run ${r + 1}: ${listed.length} objects, ${located.length} located ids, load ${res.load}`);
      console.log(`  without: ${f(quiet)}`);
      console.log(`  with:    ${f(busy)}; heavy answers ${client.perSecond.toFixed(1)}/s (${client.failed} failed), program CPU ${(cpu * 100).toFixed(0)} %`);
      console.log(
        `  ratios:  gap x${(busy.gapMedian / quiet.gapMedian).toFixed(2)}, /api/aircraft x${(busy.aircraftMs / quiet.aircraftMs).toFixed(2)} gzip,` +
          ` x${(busy.aircraftPlainMs / quiet.aircraftPlainMs).toFixed(2)} plain,` +
          ` ingest kept ${((100 * busy.lines) / quiet.lines).toFixed(0)} %; receiver lines lost ${d.dropped} of ${d.sent}`,
      );
    }
  console.log('medians over the runs:');
  for (let b = 0; b < bins.length; b++) {
    const m = (fn) => median(results[b].map(fn));
    console.log(
      `  ${bins[b]}: gap x${m((x) => x.busy.gapMedian / x.quiet.gapMedian).toFixed(2)}` +
        ` (${m((x) => x.quiet.gapMedian)} -> ${m((x) => x.busy.gapMedian)} ms),` +
        ` /api/aircraft x${m((x) => x.busy.aircraftMs / x.quiet.aircraftMs).toFixed(2)} gzip` +
        ` (${m((x) => x.quiet.aircraftMs).toFixed(2)} -> ${m((x) => x.busy.aircraftMs).toFixed(2)} ms),` +
        ` x${m((x) => x.busy.aircraftPlainMs / x.quiet.aircraftPlainMs).toFixed(2)} plain` +
        ` (${m((x) => x.quiet.aircraftPlainMs).toFixed(2)} -> ${m((x) => x.busy.aircraftPlainMs).toFixed(2)} ms),` +
        ` ingest kept ${m((x) => (100 * x.busy.lines) / x.quiet.lines).toFixed(0)} %,` +
        ` lines lost ${results[b].map((x) => x.lost).join(', ')}, heavy answers ${m((x) => x.client.perSecond).toFixed(1)}/s`,
    );
  }
}

const o = args();
(o.client ? runClient(o) : main(o)).then(
  () => process.exit(0),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
