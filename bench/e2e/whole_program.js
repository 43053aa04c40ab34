#!/usr/bin/env node
// Whole-program benchmarks: the real program (build/app/TARVELO_V2) fed over one TCP source by the
// real demo receiver in load mode, on 127.0.0.1 ports picked free.
//
//   node bench/e2e/whole_program.js ingest  [--rates 100000,150000,200000] [--runs 3] [--seconds 10]
//   node bench/e2e/whole_program.js latency [--rates 1000,50000] [--runs 3] [--seconds 30]
//   node bench/e2e/whole_program.js memory  [--objects 5000] [--stations 20] [--minutes 10]
//   node bench/e2e/whole_program.js mqtt    [--rate 100000] [--seconds 30] [--objects 5000]
//   node bench/e2e/whole_program.js answers [--objects 10000] [--rate 100000] [--clients 16] [--seconds 10]
//   node bench/e2e/whole_program.js tracks  [--objects 10000] [--rate 400000] [--budget-mb 4000]
//   node bench/e2e/whole_program.js pi      [--objects 2000] [--rate 1000] [--minutes 5] [--pages 1]
//                                           [--store-mb N] [--record on|off|both]
//
// ingest:  lines/s that the program takes without dropping one, and its CPU per 100,000 lines/s.
//          The TCP source waits for room in its queue rather than drop, so a program that cannot
//          keep up holds the demo receiver back: a run is clean when the program's source dropped
//          nothing (`dropped` in /api/connections) and the demo receiver dropped nothing on its side
//          (its 8 MiB send backlog overflowed because the program read too slowly).
// latency: a probe aircraft rides in the same TCP stream (one line every 97 ms); for every probe
//          line, the time from its hand-over to the socket until the first WebSocket snapshot that
//          shows the probe at that position or a later one.
// memory:  resident size (VmRSS) of the program while the demo's objects reach it through 20 ground
//          stations' JSON reports, sampled every 30 s; the figure after the asked minutes.
// mqtt:    a local mosquitto broker (no limit on its queues) and a publisher here that sends ADS-B
//          lines at the asked rate, every one a new position of one of the objects; the program
//          subscribes. Reports the rate published, the program's drop count and, for a sample of
//          objects, whether every message sent for them became a track point.
// answers: resident size before the first answers and after them: the demo receiver in load mode
//          feeds the objects, then --clients connections at once ask for the heaviest answers (the
//          whole list, the table sorted by altitude, tracks, searches) for --seconds; the size is
//          read again 10 s after the last answer, and the line rate is read from /metrics.
// tracks:  resident size with every object's track full: the demo receiver in load mode at a rate
//          that fills the tracks in minutes, a budget (--budget-mb) that cuts none of them; sampled
//          until the sampled tracks hold their 6,000 points, with the store's own count.
// pi:      the service on a small board: --start-sources, a busy single receiver (the asked lines/s
//          over the asked objects), the asked number of pages reading the live stream; twice, with
//          recording off and on (--record in the state directory, here the run's folder on disk).
//          Reports resident size (largest and last sample), CPU as a share of one core after the
//          first half minute, and the bytes written per hour: write_bytes of /proc/<pid>/io (what
//          reaches the block device's cache) and wchar (what the program hands to write calls).
//          --store-mb runs the program with --store-memory-mb N; --record on or off makes one run.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const { spawn } = require('child_process');
const WebSocket = require('ws');
const harness = require('../../tests/page/harness.js');

// A program busy with a heavy feed may take a while to answer.
const httpGet = (port, urlPath) => harness.httpGet(port, urlPath, undefined, 30000);

const ROOT = path.join(__dirname, '..', '..');
const PROGRAM = path.resolve(process.env.TARVELO_BIN || path.join(ROOT, 'build', 'app', 'TARVELO_V2'));
const DEMO = path.resolve(process.env.DEMO_RECEIVER_BIN || path.join(ROOT, 'build', 'tools-bin', 'demo_receiver'));
const CENTRE_LAT = 52.3667; // the demo's default centre; the probe line is placed from it
const TICKS = 100; // clock ticks per second of /proc/<pid>/stat (USER_HZ on Linux)

function args() {
  const [mode, ...rest] = process.argv.slice(2);
  const o = { mode };
  for (let i = 0; i < rest.length; i += 2) o[rest[i].replace(/^--/, '')] = rest[i + 1];
  return o;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};
const percentile = (a, p) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN;
};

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

// Every process started here, so that none outlives the benchmark, whatever ends it.
const children = new Set();
function startProcess(bin, argv, dir, onLine) {
  const child = spawn(bin, argv, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: Object.assign({}, process.env, { HOME: dir }) });
  children.add(child);
  const p = { child, pid: child.pid, tail: '', exited: false };
  let partial = '';
  const take = (d) => {
    const text = partial + d;
    const lines = text.split('\n');
    partial = lines.pop();
    for (const l of lines) {
      if (onLine) onLine(l);
      p.tail = (p.tail + l + '\n').slice(-4000);
    }
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  child.on('exit', () => {
    p.exited = true;
    children.delete(child);
  });
  p.stop = () =>
    new Promise((resolve) => {
      if (p.exited) return resolve();
      const t = setTimeout(() => child.kill('SIGKILL'), 10000);
      child.on('exit', () => {
        clearTimeout(t);
        resolve();
      });
      child.kill('SIGTERM');
    });
  return p;
}
function killAll() {
  for (const c of children) c.kill('SIGKILL');
}
process.on('exit', killAll);
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(130));

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / TICKS; // utime, stime
}
// CPU seconds per thread name (threads of one name added up).
function threadCpu(pid) {
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] || 0) + (Number(f[11]) + Number(f[12])) / TICKS;
      // Time spent runnable but waiting for a CPU (schedstat's second field, ns).
      const wait = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[1]) / 1e9;
      out[name + ' waiting'] = (out[name + ' waiting'] || 0) + wait;
    } catch (e) {
      // the thread ended meanwhile
    }
  }
  return out;
}
function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}
const loadAverage = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

// The program with its sources (command-line arguments), serving on `port`; resolves once it serves.
async function startProgram(sourceArgs, port, dir, bin = PROGRAM) {
  const programState = { queueFull: 0 };
  const program = startProcess(bin, ['--no-gui', ...sourceArgs, '--port', String(port)], dir, (l) => {
    if (l.includes('queue full')) programState.queueFull++;
  });
  // The sources start with the first request.
  for (let i = 0; ; i++) {
    if (program.exited || i > 300) throw new Error('program did not serve:\n' + program.tail);
    const res = await httpGet(port, '/api/aircraft').catch(() => null);
    if (res && res.status === 200) break;
    await sleep(100);
  }
  return { program, programState };
}
const droppedBySources = async (port) =>
  JSON.parse((await httpGet(port, '/api/connections')).body).connections.reduce((n, c) => n + (c.dropped || 0), 0);

// The demo receiver and the program (`bin`, the build's own by default) reading it, with the
// program's extra arguments made for the run's folder; resolves when the program has connected.
async function startPair(demoArgs, programArgs = () => [], bin = PROGRAM) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-bench-'));
  const demoState = { port: 0, probes: new Map(), disconnect: null, connected: false };
  const demo = startProcess(DEMO, ['--port', '0', ...demoArgs], dir, (l) => {
    let m;
    if ((m = /^probe (\d+) (\d+)$/.exec(l))) demoState.probes.set(Number(m[1]), BigInt(m[2]));
    else if ((m = /listening on 127\.0\.0\.1:(\d+)/.exec(l))) demoState.port = Number(m[1]);
    else if (/^client .* connected$/.test(l)) demoState.connected = true;
    else if ((m = /disconnected after (\d+) lines \((\d+) dropped\)/.exec(l)))
      demoState.disconnect = { sent: Number(m[1]), dropped: Number(m[2]) };
  });
  for (let i = 0; !demoState.port; i++) {
    if (demo.exited || i > 1200) throw new Error('demo receiver did not start:\n' + demo.tail);
    await sleep(100);
  }
  const port = await freePort();
  const { program, programState } = await startProgram(['127.0.0.1', String(demoState.port), ...programArgs(dir)], port, dir, bin);
  for (let i = 0; !demoState.connected; i++) {
    if (i > 300) throw new Error('program did not connect to the demo receiver');
    await sleep(100);
  }
  return {
    dir,
    port,
    demo,
    program,
    demoState,
    programState,
    async stop() {
      await program.stop();
      // The demo notices the closed connection at its next write.
      for (let i = 0; !demoState.disconnect && i < 300; i++) await sleep(100);
      await demo.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function ingest(o) {
  const rates = (o.rates || '100000,150000,200000').split(',').map(Number);
  const runs = Number(o.runs || 3);
  const seconds = Number(o.seconds || 10);
  const objects = Number(o.objects || 5000);
  console.log(`ingest: ${objects} objects, ${seconds} s measured per run after 3 s warm-up, ${runs} runs per rate`);
  const summary = [];
  for (const rate of rates) {
    const results = [];
    for (let r = 0; r < runs; r++) {
      // Enough pre-made lines that the loop is long beside the run (objects jump back when it wraps).
      const pair = await startPair(['--objects', String(objects), '--rate', String(rate), '--preload', String(o.preload || 4)]);
      const load0 = loadAverage();
      await sleep(3000);
      const full0 = pair.programState.queueFull;
      const c0 = cpuSeconds(pair.program.pid);
      const th0 = threadCpu(pair.program.pid);
      const d0 = cpuSeconds(pair.demo.pid);
      const t0 = process.hrtime.bigint();
      await sleep(seconds * 1000);
      const wall = Number(process.hrtime.bigint() - t0) / 1e9;
      const cpu = (cpuSeconds(pair.program.pid) - c0) / wall;
      const th1 = threadCpu(pair.program.pid);
      const threads = Object.keys(th1)
        .map((k) => [k, (th1[k] - (th0[k] || 0)) / wall])
        .filter(([, v]) => v >= 0.01)
        .sort((a, b) => b[1] - a[1])
        .map(([k, v]) => `${k} ${(v * 100).toFixed(0)} %`)
        .join(', ');
      const demoCpu = (cpuSeconds(pair.demo.pid) - d0) / wall;
      const fullInWindow = pair.programState.queueFull - full0;
      const objectsListed = JSON.parse((await httpGet(pair.port, '/api/aircraft')).body).aircraft.length;
      const programDropped = await droppedBySources(pair.port);
      await pair.stop();
      const d = pair.demoState.disconnect || { sent: NaN, dropped: NaN };
      const clean = fullInWindow === 0 && pair.programState.queueFull === 0 && programDropped === 0 && d.dropped === 0;
      const res = { rate, clean, cpu, demoCpu, queueFullWarnings: pair.programState.queueFull, demoDropped: d.dropped, objectsListed, load: load0 };
      results.push(res);
      console.log(
        `  rate ${rate}: ${clean ? 'clean' : 'DROPPED'} (program dropped ${programDropped}, queue-full warnings ${res.queueFullWarnings},` +
          ` demo dropped ${d.dropped}, demo sent ${d.sent}),` +
          ` program CPU ${(cpu * 100).toFixed(0)} % of a core = ${((cpu * 100) / (rate / 100000)).toFixed(0)} % per 100k lines/s,` +
          ` demo CPU ${(demoCpu * 100).toFixed(0)} %, ${objectsListed} objects listed, load ${load0}\n      program threads: ${threads}`,
      );
    }
    const cleanRuns = results.filter((x) => x.clean).length;
    const cpuMed = median(results.map((x) => x.cpu));
    summary.push({ rate, cleanRuns, runs, cpuPer100k: cpuMed / (rate / 100000) });
  }
  console.log('summary (rate: clean runs, median program CPU per 100,000 lines/s in cores):');
  for (const s of summary) console.log(`  ${s.rate}: ${s.cleanRuns}/${s.runs} clean, ${(s.cpuPer100k * 100).toFixed(0)} % of a core per 100k lines/s`);
  const best = summary.filter((s) => s.cleanRuns * 2 > s.runs).map((s) => s.rate);
  console.log(`highest rate clean in most runs: ${best.length ? Math.max(...best) : 'none'} lines/s`);
}

async function latency(o) {
  const rates = (o.rates || '1000,50000').split(',').map(Number);
  const runs = Number(o.runs || 3);
  const seconds = Number(o.seconds || 30);
  const objects = Number(o.objects || 2000);
  console.log(`latency: ${objects} objects, probe every 97 ms, ${seconds} s per run, ${runs} runs per rate`);
  for (const rate of rates) {
    const medians = [];
    const p99s = [];
    for (let r = 0; r < runs; r++) {
      const pair = await startPair(['--objects', String(objects), '--rate', String(rate), '--preload', '4', '--probe-ms', '97']);
      const load0 = loadAverage();
      await sleep(2000);
      // Seen per probe position: the first snapshot time (monotonic ns) showing it.
      const shownAt = []; // [seq shown, receive time]
      const ws = new WebSocket(`ws://127.0.0.1:${pair.port}/ws/aircraft`);
      const re = /"unique_id":"C0FFEE","lat":(-?[\d.eE+-]+)/;
      let lastSeq = 0;
      ws.on('message', (data) => {
        const at = process.hrtime.bigint();
        const m = re.exec(data.toString());
        if (!m) return;
        const k = Math.round((Number(m[1]) - CENTRE_LAT) / 1e-4);
        // The position repeats every 1,000 probes; the newest sent probe with that position is the one.
        let seq = 0;
        for (const s of pair.demoState.probes.keys()) if (s % 1000 === k && s > seq) seq = s;
        if (seq > lastSeq) {
          lastSeq = seq;
          shownAt.push([seq, at]);
        }
      });
      await new Promise((resolve, reject) => {
        ws.on('open', resolve);
        ws.on('error', reject);
      });
      const firstSeq = Math.max(0, ...pair.demoState.probes.keys());
      await sleep(seconds * 1000);
      ws.close();
      const objectsListed = JSON.parse((await httpGet(pair.port, '/api/aircraft')).body).aircraft.length;
      const queueFull = pair.programState.queueFull;
      await pair.stop();
      // For each probe sent after the socket opened: the first snapshot showing it or a later probe.
      const lat = [];
      let i = 0;
      for (const [seq, sent] of [...pair.demoState.probes.entries()].sort((a, b) => a[0] - b[0])) {
        if (seq <= firstSeq) continue;
        while (i < shownAt.length && shownAt[i][0] < seq) i++;
        if (i >= shownAt.length) break;
        lat.push(Number(shownAt[i][1] - sent) / 1e6);
      }
      const med = median(lat);
      const p99 = percentile(lat, 99);
      medians.push(med);
      p99s.push(p99);
      console.log(
        `  rate ${rate}: ${lat.length} probes, min ${Math.min(...lat).toFixed(0)} ms, median ${med.toFixed(0)} ms, p99 ${p99.toFixed(0)} ms,` +
          ` ${shownAt.length} snapshots moved the probe, queue-full warnings ${queueFull}, ${objectsListed} objects, load ${load0}`,
      );
    }
    console.log(`rate ${rate}: median of run medians ${median(medians).toFixed(0)} ms, median of run p99s ${median(p99s).toFixed(0)} ms`);
  }
}

async function memory(o) {
  const objects = Number(o.objects || 5000);
  const stations = Number(o.stations || 20);
  const minutes = Number(o.minutes || 10);
  console.log(`memory: ${objects} objects (${stations} of them stations), all traffic through the stations' JSON reports, ${minutes} min`);
  const pair = await startPair(['--objects', String(objects), '--stations', String(stations), '--via-stations']);
  const t0 = Date.now();
  const every = Number(o.every || 30) * 1000;
  const sample = async () => {
    const list = JSON.parse((await httpGet(pair.port, '/api/aircraft')).body).aircraft;
    const viewed = JSON.parse((await httpGet(pair.port, '/api/aircraft?source=gs-')).body).aircraft.length;
    const rss = rssKiB(pair.program.pid);
    const cpu = cpuSeconds(pair.program.pid);
    console.log(
      `  ${((Date.now() - t0) / 60000).toFixed(1)} min: RSS ${(rss / 1024).toFixed(0)} MiB, ${list.length} objects listed` +
        ` (${viewed} station views), program CPU ${cpu.toFixed(0)} s, queue-full warnings so far ${pair.programState.queueFull},` +
        ` load ${loadAverage()}`,
    );
    return rss;
  };
  let rss = 0;
  while (Date.now() - t0 < minutes * 60000) {
    await sleep(Math.min(every, minutes * 60000 - (Date.now() - t0)));
    rss = await sample();
  }
  console.log(`resident size after ${minutes} min: ${(rss / 1024).toFixed(0)} MiB; queue-full warnings ${pair.programState.queueFull}`);
  await pair.stop();
}

async function mqtt(o) {
  const mqttPacket = require('mqtt-packet');
  const rate = Number(o.rate || 100000);
  const seconds = Number(o.seconds || 30);
  const objects = Number(o.objects || 5000);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-bench-'));
  const brokerPort = await freePort();
  // No limit on the broker's queues, so any loss is the program's.
  fs.writeFileSync(
    path.join(dir, 'mosquitto.conf'),
    `listener ${brokerPort} 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\nmax_queued_bytes 0\nmax_inflight_messages 0\npersistence false\n`,
  );
  const broker = startProcess('mosquitto', ['-c', path.join(dir, 'mosquitto.conf')], dir);
  await sleep(500);
  fs.writeFileSync(
    path.join(dir, 'config.yaml'),
    `- {broker: 127.0.0.1, port: ${brokerPort}, username: null, password: null, topics: [bench/adsb], websocket: false, tls: false}\n`,
  );
  const port = await freePort();
  const { program } = await startProgram([path.join(dir, 'config.yaml')], port, dir);
  for (let i = 0; ; i++) {
    const c = JSON.parse((await httpGet(port, '/api/connections')).body).connections[0];
    if (c && c.connected) break;
    if (i > 300) throw new Error('program did not connect to the broker:\n' + program.tail);
    await sleep(100);
  }
  await sleep(1000); // the subscription
  // Positions step along a line; consecutive messages of an object always differ, so each one that is
  // merged adds one point to its track.
  const steps = 100;
  const packets = [];
  for (let s = 0; s < steps; s++)
    for (let a = 0; a < objects; a++) {
      const icao = (0x200000 + a).toString(16).toUpperCase();
      const lat = (45 + (a % 100) * 0.05 + s * 0.0001).toFixed(5);
      const lon = (5 + Math.floor(a / 100) * 0.05).toFixed(5);
      const line = `#A:${icao},0,M${a},1000,${lat},${lon},36000,270,450,0,,,,,36100,3,00`;
      packets.push(mqttPacket.generate({ cmd: 'publish', topic: 'bench/adsb', payload: Buffer.from(line), qos: 0, retain: false, dup: false }));
    }
  const pub = net.connect(brokerPort, '127.0.0.1');
  await new Promise((r) => pub.on('connect', r));
  pub.write(mqttPacket.generate({ cmd: 'connect', protocolId: 'MQTT', protocolVersion: 4, clean: true, clientId: 'bench-pub', keepalive: 60 }));
  pub.on('data', () => {});
  const load0 = loadAverage();
  const c0 = cpuSeconds(program.pid);
  const b0 = cpuSeconds(broker.pid);
  const p0 = process.cpuUsage();
  const t0 = Date.now();
  let sent = 0;
  const total = rate * seconds;
  // Batches every 10 ms, paced by the wall clock; a slow tick is made up by the next.
  while (sent < total) {
    const due = Math.min(total, Math.floor(((Date.now() - t0) / 1000) * rate) + rate / 100);
    const batch = [];
    for (; sent < due; sent++) batch.push(packets[sent % packets.length]);
    if (batch.length && !pub.write(Buffer.concat(batch))) await new Promise((r) => pub.once('drain', r));
    await sleep(10);
  }
  const publishSeconds = (Date.now() - t0) / 1000;
  const pu = process.cpuUsage(p0);
  const publisherCpu = (pu.user + pu.system) / 1e6 / publishSeconds;
  // Until the program has taken all in, or stops making progress.
  const sample = [];
  for (let a = 0; a < objects; a += Math.max(1, Math.floor(objects / 100))) sample.push(a);
  const expectedFor = (a) => Math.floor(total / objects) + (a < total % objects ? 1 : 0);
  const pointsOf = async (a) => {
    const id = (0x200000 + a).toString(16).toUpperCase();
    return JSON.parse((await httpGet(port, `/api/track?id=${id}`)).body).points.length;
  };
  let counted = [];
  for (let i = 0; i < 60; i++) {
    counted = [];
    for (const a of sample) counted.push(await pointsOf(a));
    if (counted.every((n, k) => n === expectedFor(sample[k]))) break;
    await sleep(1000);
  }
  const wall = (Date.now() - t0) / 1000;
  const programCpu = (cpuSeconds(program.pid) - c0) / wall;
  const brokerCpu = (cpuSeconds(broker.pid) - b0) / wall;
  const dropped = await droppedBySources(port);
  const short = counted.reduce((n, got, k) => n + (expectedFor(sample[k]) - got), 0);
  console.log(
    `mqtt: published ${total} messages in ${publishSeconds.toFixed(1)} s = ${(total / publishSeconds).toFixed(0)} msg/s;` +
      ` program dropped ${dropped}; ${sample.length} sampled objects short of ${short} track points;` +
      ` program CPU ${(programCpu * 100).toFixed(0)} %, broker CPU ${(brokerCpu * 100).toFixed(0)} %,` +
      ` publisher CPU ${(publisherCpu * 100).toFixed(0)} % of a core while publishing; load ${load0} -> ${loadAverage()}`,
  );
  pub.end();
  await program.stop();
  await broker.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

  const { program, programState } = await startProgram(['127.0.0.1', String(demoState.port), ...programArgs(dir)], port, dir, bin);
if (!modes[o.mode]) {
  console.error('usage: whole_program.js ingest|latency|memory [--option value ...] (see the top of the file)');
  process.exit(2);
}
modes[o.mode](o).then(
  () => process.exit(0),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
