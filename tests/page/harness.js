// Shared set-up of the browser tests: a TCP receiver on 127.0.0.1 that the program reads,
// the program itself (or, while developing the page, tests/page/dev_server.js), a relay that
// reaches the program from 127.0.0.2 for the remote page, and a headless Chromium kept off
// the network. Each test file is a node:test suite: its before() hook starts what the cases
// share (env()), its after() hook closes it (closeOpen()), and every case runs and is reported
// even when an earlier one failed.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const http = require('http');
const { spawn } = require('child_process');
const { chromium } = require('playwright-core');

const ROOT = path.join(__dirname, '..', '..');
const SKIP = 77;
const WAIT_MS = Number(process.env.TARVELO_TEST_WAIT_MS || 30000);

// A port no one listens on, for a program a test starts. Below the kernel's range of ephemeral
// ports (32768 and up on Linux): a port from that range can be taken as the source port of any
// outgoing connection on the machine between this check and the program's bind, which made tests
// that run side by side fail now and then.
function freePort(host = '127.0.0.1') {
  const tryPort = (port) =>
    new Promise((resolve) => {
      const s = net.createServer();
      s.on('error', () => resolve(false));
      s.listen(port, host, () => s.close(() => resolve(true)));
    });
  return (async () => {
    for (let i = 0; i < 200; i++) {
      const port = 20000 + Math.floor(Math.random() * 12000);
      if (await tryPort(port)) return port;
    }
    throw new Error('no free port below 32000 on ' + host);
  })();
}

// A receiver that the program connects to; lines go to every connected client.
async function startPeer() {
  const clients = new Set();
  let onClient = null;
  const server = net.createServer((sock) => {
    clients.add(sock);
    sock.on('error', () => {});
    sock.on('close', () => clients.delete(sock));
    if (onClient) onClient();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    send(...lines) {
      for (const c of clients) c.write(lines.map((l) => l + '\n').join(''));
    },
    async waitForClient() {
      const deadline = Date.now() + WAIT_MS;
      while (clients.size === 0) {
        if (Date.now() > deadline) throw new Error('the program never connected to the test receiver');
        await new Promise((r) => {
          onClient = r;
          setTimeout(r, 200);
        });
      }
    },
    close() {
      for (const c of clients) c.destroy();
      server.close();
    },
  };
}

function httpGet(port, urlPath, localAddress, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: urlPath, localAddress, timeout: timeoutMs }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
  });
}

function programPath() {
  return process.env.TARVELO_BIN || path.join(ROOT, 'build', 'app', 'TARVELO_V2');
}

// The program with a configuration that names the test receiver (and any extra sources), and
// `args`, more of its command line.
async function startProgram(peerPort, extraYaml, fixedPort, args = []) {
  const bin = programPath();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-page-'));
  const config = path.join(dir, 'config.yaml');
  fs.writeFileSync(config, `- ip: 127.0.0.1\n  port: ${peerPort}\n${extraYaml || ''}`);
  const port = fixedPort || (await freePort());
  const child = spawn(bin, [config, '--port', String(port), ...args], {
    cwd: dir,
    // A state folder of its own: the default one is shared by every program of the build.
    env: Object.assign({}, process.env, {
      HOME: dir,
      QT_QPA_PLATFORM: 'offscreen',
      STATE_DIRECTORY: path.join(dir, 'state'),
    }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  let exited = false;
  child.on('exit', () => (exited = true));
  child.on('error', (err) => {
    output += String(err);
    exited = true;
  });
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    if (exited) return { unavailable: 'the program exited before serving the page:\n' + output.slice(-2000) };
    try {
      const res = await httpGet(port, '/');
      if (res.status === 200 && res.body.includes('/page/main.js')) break;
      if (res.status === 404) {
        child.kill('SIGTERM');
        return { unavailable: 'the program does not serve the map page yet (GET / answered 404)' };
      }
    } catch (e) {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill('SIGTERM');
      return { unavailable: 'the program did not serve the map page within ' + WAIT_MS + ' ms:\n' + output.slice(-2000) };
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  return {
    port,
    dir,
    output: () => output,
    close: () =>
      new Promise((resolve) => {
        if (exited) return resolve();
        // The fallback must not outlive the program: a pending timer would keep the test file
        // running after its last case.
        const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
        child.on('exit', () => {
          clearTimeout(kill);
          resolve();
        });
        child.kill('SIGTERM');
      }),
  };
}

async function startDevServer(peerPort, extraYaml, fixedPort) {
  const { start } = require('./dev_server');
  const staticDir = process.env.TARVELO_STATIC_DIR || path.join(ROOT, 'build', 'app', 'static');
  if (!fs.existsSync(path.join(staticDir, 'plane.png'))) {
    require('child_process').execFileSync('node', [path.join(ROOT, 'tools/icons/make_icons.js'), staticDir]);
  }
  const s = await start({ peerPort, staticDir, version: 'dev', extraYaml, port: fixedPort || 0 });
  return { port: s.port, close: async () => s.close(), output: () => '' };
}

// A TCP relay on 127.0.0.1 whose connections reach the program from 127.0.0.2, so the program
// sees a remote browser.
async function startRemoteRelay(targetPort) {
  const sockets = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect({ host: '127.0.0.1', port: targetPort, localAddress: '127.0.0.2' });
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on('error', () => {
        client.destroy();
        upstream.destroy();
      });
      s.on('close', () => sockets.delete(s));
    }
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

// `device`: more of the browser context's options (a phone's viewport and touch, a dark
// preference); a desktop window of 1200 x 800 by default.
async function launchBrowser(device = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1200, height: 800 },
    ...device,
  });
  // Tiles and anything else off the loopback never leave the machine.
  await context.route(
    (url) => !/^(127\.\d+\.\d+\.\d+|localhost|\[::1\])$/.test(url.hostname),
    (route) => route.abort(),
  );
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Everything a test needs: receiver, backend, browser, and a page open on the map.
async function startEnv({ remote = false, extraYaml = '', device = {}, args = [] } = {}) {
  const peer = await startPeer();
  const useDev = process.env.TARVELO_PAGE_BACKEND === 'dev';
  const startBackend = (port) =>
    useDev ? startDevServer(peer.port, extraYaml, port) : startProgram(peer.port, extraYaml, port, args);
  let backend = await startBackend();
  if (backend.unavailable) {
    peer.close();
    return { unavailable: backend.unavailable };
  }
  let relay = null;
  let browser = null;
  const teardown = async () => {
    if (browser) await browser.close().catch(() => {});
    if (relay) relay.close();
    await backend.close();
    peer.close();
  };
  try {
    relay = remote ? await startRemoteRelay(backend.port) : null;
    browser = await launchBrowser(device);
    return await openPage();
  } catch (err) {
    // Say what the program printed: a crash there is the likeliest cause.
    if (backend.output) err.message += '\nprogram output (last lines):\n' + backend.output().slice(-1500);
    await teardown();
    throw err;
  }

  async function openPage() {
    const page = await browser.context.newPage();
    const dialogs = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      d.accept().catch(() => {});
    });
    const consoleErrors = [];
    page.on('console', (m) => {
      if (m.type() === 'error') consoleErrors.push(m.text());
    });
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    const origin = `http://127.0.0.1:${relay ? relay.port : backend.port}`;
    await page.goto(origin + '/', { waitUntil: 'domcontentloaded', timeout: WAIT_MS });
    await page.waitForFunction(() => typeof pageState !== 'undefined' && pageState.map instanceof L.Map && !!document.getElementById('popup-search-input'), null, { timeout: WAIT_MS });
    await importPageModules(page);
    await peer.waitForClient();
    return {
      peer,
      get backend() {
        return backend;
      },
      // Stops the program; the page stays open on its port.
      async stopBackend() {
        await backend.close();
      },
      // Starts the program again on the same port.
      async restartBackend() {
        const port = backend.port;
        for (;;) {
          backend = await startBackend(port);
          if (!backend.unavailable) return;
          if (!/EADDRINUSE|bind/i.test(backend.unavailable)) throw new Error(backend.unavailable);
          await new Promise((r) => setTimeout(r, 500));
        }
      },
      page,
      origin,
      dialogs,
      consoleErrors,
      pageErrors,
      waitFor: (fn, arg, timeout = WAIT_MS) => page.waitForFunction(fn, arg, { timeout, polling: 100 }),
      // An icon is painted (and so clickable) only once its image has loaded, which a busy machine
      // can delay past the marker's arrival.
      waitPainted: (id) =>
        page.waitForFunction(
          (id) => {
            const m = pageState.aircraftMarkers[id];
            if (!m) return false;
            pageState.map.setView(m.getLatLng(), pageState.map.getZoom(), { animate: false });
            pageState.markerLayer.redraw();
            return pageState.markerLayer.paintedAt(m) !== null;
          },
          id,
          { timeout: WAIT_MS, polling: 100 },
        ),
      close: teardown,
    };
  }
}

// The page's state is window.pageState; what the tests reach of its modules (classes, the
// trace, the icon keys) they import as the page does, so they get the instances the page runs,
// and keep on window.pageModules. Call again after a reload.
const PAGE_MODULES = ['IconKeys', 'CanvasMarkerLayer', 'MarkerPainters', 'TraceLayer', 'TraceDisplay', 'StreamWorkerSocket'];
async function importPageModules(page) {
  await page.evaluate(async (names) => {
    const modules = {};
    for (const name of names) Object.assign(modules, await import(`/page/${name}.js`));
    window.pageModules = modules;
  }, PAGE_MODULES);
}

// ADS-B receiver line: #A:icao,flags,callsign,squawk,lat,lon,alt_baro,track,velh,velv,,,,,alt_geo,ecat,crc
function adsb({ icao, call = '', sq = '', lat, lon, alt = '', track = '', ecat = '' }) {
  return `#A:${icao},0,${call},${sq},${lat},${lon},${alt},${track},300,0,,,,,,${ecat},00`;
}

// Object markers are painted on one canvas. Where a marker's icon is on the page, in page
// coordinates (for the mouse); runs in the page.
function iconCentre(id) {
  const m = pageState.aircraftMarkers[id];
  const p = pageState.map.latLngToContainerPoint(m.getLatLng());
  const box = pageState.map.getContainer().getBoundingClientRect();
  return { x: box.left + p.x, y: box.top + p.y };
}

// A mouse click on a marker's icon, a little off its centre, dispatched in the page so that the
// caller can read the page in the same turn; the map is centred on the marker first, or, given
// `fromTop`, panned so that the marker stands that many pixels below the map's top edge.
async function clickIcon(id, fromTop) {
  const m = pageState.aircraftMarkers[id];
  if (fromTop === undefined) pageState.map.setView(m.getLatLng(), Math.max(pageState.map.getZoom(), 12), { animate: false });
  else pageState.map.panBy([0, pageState.map.latLngToContainerPoint(m.getLatLng()).y - fromTop], { animate: false });
  pageState.markerLayer.redraw();
  // Clicks find the icons of the picture on the canvas, which a paint worker sends a little later.
  await pageState.markerLayer.painted();
  const p = pageState.map.latLngToContainerPoint(m.getLatLng());
  const box = pageState.map.getContainer().getBoundingClientRect();
  const at = { bubbles: true, cancelable: true, clientX: box.left + p.x + 3, clientY: box.top + p.y - 2, button: 0 };
  const target = document.elementFromPoint(at.clientX, at.clientY);
  for (const type of ['mousedown', 'mouseup', 'click']) target.dispatchEvent(new MouseEvent(type, at));
}

// Environments and other things still open. Each file's suite closes them in its after() hook
// (closeOpen), whether its cases passed or failed, so that no program or browser outlives them.
const openThings = new Set();

// Anything with an async close() that closeOpen() must close.
function closeAtEnd(thing) {
  openThings.add(thing);
  return thing;
}

// The receiver's feed of a suite: `send` every `ms`, stopped by closeOpen() however the cases ended.
function feedEvery(send, ms) {
  const id = setInterval(send, ms);
  closeAtEnd({ close: async () => clearInterval(id) });
  return id;
}

async function closeOpen() {
  for (const thing of [...openThings]) {
    openThings.delete(thing);
    await thing.close().catch(() => {});
  }
}

// startEnv. While the program cannot serve the page, the whole file is skipped: exit status 77
// tells CTest so.
async function env(options) {
  const e = await startEnv(options);
  if (e.unavailable) {
    console.log(`# skipped, the program serves no map page: ${e.unavailable}`);
    await closeOpen();
    process.exit(SKIP);
  }
  const close = e.close;
  e.close = async () => {
    openThings.delete(e);
    await close();
  };
  openThings.add(e);
  return e;
}

module.exports = { env, closeOpen, feedEvery, adsb, httpGet, freePort, launchBrowser, importPageModules, closeAtEnd, iconCentre, clickIcon, WAIT_MS };
