// The program as a service runs it: sources started at launch with no page open, figures on
// /metrics, and every received line recorded, so that the demo receiver can replay the recording
// into a second program that then shows the same objects; a recording cut inside its last line is
// taken up again and replayed but for the cut line.
'use strict';
const assert = require('node:assert/strict');
const path = require('path');
const os = require('os');
const fs = require('fs');
const { describe, it, after } = require('node:test');
const { closeOpen, httpGet, freePort } = require('../page/harness');
const { startProcess, until } = require('./processes');

const ROOT = path.join(__dirname, '..', '..');
const PROGRAM = path.resolve(process.env.TARVELO_BIN || path.join(ROOT, 'build', 'app', 'TARVELO_V2'));
const SYSTEMS = ['adsb', 'uat', 'flarm', 'adsl', 'remote_id', 'ground_station'];
const DEMO = path.resolve(process.env.DEMO_RECEIVER_BIN || path.join(ROOT, 'build', 'tools-bin', 'demo_receiver'));

// Samples of a metrics text by name with labels, as numbers.
async function metrics(port) {
  const res = await httpGet(port, '/metrics');
  assert.equal(res.status, 200, res.body);
  const out = {};
  for (const line of res.body.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const at = line.lastIndexOf(' ');
    out[line.slice(0, at)] = Number(line.slice(at + 1));
  }
  return { samples: out, text: res.body };
}

// The objects of an answer in a form two programs can be compared by.
async function objects(port) {
  const res = await httpGet(port, '/api/aircraft');
  assert.equal(res.status, 200, res.body);
  return JSON.parse(res.body)
    .aircraft.map((e) => `${e.unique_id} ${e.icon} ${e.lat} ${e.lon}`)
    .sort();
}

async function startDemo(args) {
  const demo = startProcess('demo receiver', DEMO, ['--port', '0', ...args], dir);
  const port = await until('the demo receiver says where it listens', async () => {
    if (demo.exited) throw new Error('demo receiver ended: ' + demo.output);
    const m = /listening on 127\.0\.0\.1:(\d+)/.exec(demo.output);
    return { done: !!m, value: m && Number(m[1]), seen: demo.output };
  });
  return { demo, port };
}

async function startProgram(args) {
  const port = await freePort();
  const program = startProcess('program', PROGRAM, ['--no-gui', ...args, '--port', String(port)], dir);
  await until('the program serves', async () => {
    if (program.exited) throw new Error('the program ended:\n' + program.output.slice(-2000));
    const res = await httpGet(port, '/metrics').catch(() => null);
    return { done: !!res && res.status === 200, seen: program.output.slice(-300) };
  });
  return { program, port };
}

function recordedLines(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter((l) => l) : [];
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-service-'));
const recording = path.join(dir, 'lines.txt');
let first, firstSource, firstObjects;

describe('the program as a service', () => {
  after(closeOpen);

  it(
    'without --start-sources nothing is read until a page asks for traffic',
    async () => {
      const { demo, port: demoPort } = await startDemo(['--seed', '4']);
      const { program, port } = await startProgram(['127.0.0.1', String(demoPort)]);
      const m = await metrics(port);
      assert.ok(!m.text.includes('source='), m.text);
      assert.ok(!/client .* connected/.test(demo.output), demo.output);
      // The first request for traffic starts the source as before.
      await httpGet(port, '/api/aircraft');
      await until('the source reads after the first request', async () => {
        const s = (await metrics(port)).samples;
        const received = s[`tarvelo_lines_received_total{source="TCP 127.0.0.1:${demoPort}"}`];
        return { done: received > 0, seen: received };
      });
      await program.close();
      await demo.close();
    },
  );
  it(
    'with --start-sources and --record the lines are read and recorded with no page open',
    async () => {
      const { demo, port: demoPort } = await startDemo(['--seed', '9']);
      first = await startProgram(['127.0.0.1', String(demoPort), '--start-sources', '--record', recording]);
      firstSource = `{source="TCP 127.0.0.1:${demoPort}"}`;
      // Only /metrics is asked, and it builds no store: the lines come in because of the option.
      await until('demo traffic of every system', async () => {
        const s = (await metrics(first.port)).samples;
        const received = s[`tarvelo_lines_received_total${firstSource}`];
        const missing = SYSTEMS.filter((system) => !(s[`tarvelo_objects{system="${system}"}`] > 0));
        return { done: received >= 150 && missing.length === 0, seen: `${received} lines, none of ${missing}` };
      });
      await demo.close();
      // Every received line ends up in the recording, in the recorded form.
      const lines = await until('the recording holds every received line', async () => {
        const s = (await metrics(first.port)).samples;
        const l = recordedLines(recording);
        return { done: l.length === s[`tarvelo_lines_received_total${firstSource}`], value: l, seen: `${l.length} of ${s[`tarvelo_lines_received_total${firstSource}`]}` };
      });
      for (const line of lines) assert.match(line, new RegExp(`^\\d{10}\\.\\d{6}\\tTCP 127\\.0\\.0\\.1:${demoPort}\\t\\S`), line);
      const m = await metrics(first.port);
      const s = m.samples;
      assert.equal(s[`tarvelo_lines_failed_total${firstSource}`], 0, m.text);
      for (const system of SYSTEMS) {
        assert.ok(s[`tarvelo_records_decoded_total{system="${system}"}`] > 0, system + '\n' + m.text);
        assert.ok(s[`tarvelo_objects{system="${system}"}`] > 0, system + '\n' + m.text);
      }
      firstObjects = await objects(first.port);
      assert.ok(firstObjects.length >= 20, firstObjects.join('\n'));
      // The map page and its entry module come from the program's own page folder.
      const page = await httpGet(first.port, '/');
      assert.equal(page.status, 200, page.body);
      assert.match(page.body, /src="\/page\/main\.js"/);
      const entry = await httpGet(first.port, '/page/main.js');
      assert.equal(entry.status, 200, entry.body);
      assert.match(entry.body, /^import /m);
      // Ended before the replay listens, so that it cannot reconnect to a port the replay may reuse.
      await first.program.close();
      assert.equal(first.program.exitCode, 0, first.program.output.slice(-2000));
    },
  );
  it(
    'the demo receiver replays the recording and a second program shows the same objects',
    async () => {
      const total = recordedLines(recording).length;
      const { demo } = await startDemo(['--replay', recording, '--speed', '20']);
      const demoPort = Number(/listening on 127\.0\.0\.1:(\d+)/.exec(demo.output)[1]);
      assert.match(demo.output, new RegExp(`replaying ${total} lines`));
      const second = await startProgram(['127.0.0.1', String(demoPort), '--start-sources']);
      const source = `{source="TCP 127.0.0.1:${demoPort}"}`;
      await until('the second program received the whole recording', async () => {
        const s = (await metrics(second.port)).samples;
        return { done: s[`tarvelo_lines_received_total${source}`] === total, seen: s[`tarvelo_lines_received_total${source}`] };
      });
      await until('the same objects at the same places', async () => {
        const got = await objects(second.port);
        return { done: JSON.stringify(got) === JSON.stringify(firstObjects), seen: `${got.length} of ${firstObjects.length}` };
      });
      await second.program.close();
      assert.equal(second.program.exitCode, 0, second.program.output.slice(-2000));
      await demo.close();
    },
  );
  it(
    'a recording cut inside its last line is taken up again by --record and replayed but for that line',
    async () => {
      // As a kill or a power cut leaves it: the last line ends inside its text, where what is
      // left of it would still read as a shorter line.
      const text = fs.readFileSync(recording, 'utf8');
      const lastStart = text.lastIndexOf('\n', text.length - 2) + 1;
      const cutAt = text.lastIndexOf('\t') + 6;
      assert.ok(cutAt > lastStart && cutAt < text.length - 1, text.slice(lastStart));
      const cut = path.join(dir, 'cut.txt');
      fs.writeFileSync(cut, text.slice(0, cutAt));
      const whole = recordedLines(recording).length - 1;

      const { demo, port: demoPort } = await startDemo(['--seed', '5']);
      const third = await startProgram(['127.0.0.1', String(demoPort), '--start-sources', '--record', cut]);
      const source = `{source="TCP 127.0.0.1:${demoPort}"}`;
      await until('lines received', async () => {
        const received = (await metrics(third.port)).samples[`tarvelo_lines_received_total${source}`];
        return { done: received >= 50, seen: received };
      });
      await demo.close();
      const added = await until('the recording holds every received line', async () => {
        const received = (await metrics(third.port)).samples[`tarvelo_lines_received_total${source}`];
        const l = recordedLines(cut).length;
        return { done: l === whole + 1 + received, value: received, seen: `${l} of ${whole} + 1 + ${received}` };
      });
      await third.program.close();
      assert.match(third.program.output, /Recording: .*cut\.txt ends inside a line/);
      const lines = recordedLines(cut);
      assert.equal(lines[whole], text.slice(lastStart, cutAt) + '\t\\cut');
      for (const line of lines.slice(whole + 1)) assert.match(line, new RegExp(`^\\d{10}\\.\\d{6}\\tTCP 127\\.0\\.0\\.1:${demoPort}\\t\\S`), line);

      const replay = await startDemo(['--replay', cut, '--speed', '50']);
      assert.match(replay.demo.output, new RegExp(`cut\\.txt:${whole + 1}: a line cut off as it was written; skipped`));
      assert.match(replay.demo.output, new RegExp(`replaying ${whole + added} lines of .*, 1 line skipped\\)`));
      const fourth = await startProgram(['127.0.0.1', String(replay.port), '--start-sources']);
      const replayed = `{source="TCP 127.0.0.1:${replay.port}"}`;
      await until('the fourth program received every whole line', async () => {
        const m = await metrics(fourth.port);
        const received = m.samples[`tarvelo_lines_received_total${replayed}`];
        return { done: received === whole + added && /replay finished/.test(replay.demo.output), seen: received };
      });
      const m = await metrics(fourth.port);
      assert.equal(m.samples[`tarvelo_lines_received_total${replayed}`], whole + added, m.text);
      assert.equal(m.samples[`tarvelo_lines_failed_total${replayed}`], 0, m.text);
      await fourth.program.close();
      await replay.demo.close();
    },
  );
});
