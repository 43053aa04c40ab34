// The real program fed by the real demo receiver, both on free ports of 127.0.0.1, for the page
// benchmarks that need live traffic. TARVELO_BIN and DEMO_RECEIVER_BIN choose other binaries (the
// page comes with the program: it serves the page/ directory beside it).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, httpGet, importPageModules } = require('../../tests/page/harness');

const ROOT = path.join(__dirname, '..', '..');
const PROGRAM = path.resolve(process.env.TARVELO_BIN || path.join(ROOT, 'build', 'app', 'TARVELO_V2'));
const DEMO = path.resolve(process.env.DEMO_RECEIVER_BIN || path.join(ROOT, 'build', 'tools-bin', 'demo_receiver'));
const DEMO_CENTRE = [52.3667, 9.7167]; // the demo's default centre
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The value after --name on the command line, or `fallback`.
function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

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

// The program serving `objects` demo objects; resolves once it answers.
async function startLiveProgram(objects) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-live-'));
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
  return {
    port,
    async close() {
      await stop(program);
      await stop(demo);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Opens the page on the program with the map at zoom 9 over the demo traffic and waits until
// nearly all objects are on it.
async function openLivePage(context, port, objects) {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => typeof pageState !== 'undefined' && pageState.map instanceof L.Map);
  await importPageModules(page);
  await page.evaluate((c) => pageState.map.setView(c, 9, { animate: false }), DEMO_CENTRE);
  await page.waitForFunction((n) => Object.keys(pageState.aircraftMarkers).length >= n * 0.95, objects, { timeout: 120000, polling: 500 });
  return page;
}

module.exports = { startLiveProgram, openLivePage, DEMO_CENTRE, sleep, median, option };
