// Takes the README's pictures of the map: offline (every request off this computer aborted, as
// where no internet reaches), on a phone (390 x 844, touch) and in the night view. The real program,
// fed by the demo receiver, in headless Chromium; run from the repository after
// BUILD_TARGETS="TARVELO_V2 tarvelo_web_files icons demo_receiver" bash scripts/build.sh:
//   node tools/pictures/readme_pictures.js [output directory, docs/ by default]
'use strict';
const fs = require('fs');
const os = require('os');
const net = require('net');
const path = require('path');
const http = require('http');
const { spawn } = require('child_process');
const { chromium } = require('playwright-core');

const ROOT = path.join(__dirname, '..', '..');
const OUT = path.resolve(process.argv[2] || path.join(ROOT, 'docs'));
const BUILD = process.env.BUILD_DIR || path.join(ROOT, 'build');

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

function answers(port) {
  return new Promise((resolve) => {
    http.get({ host: '127.0.0.1', port, path: '/api/aircraft' }, (res) => resolve(res.statusCode === 200)).on('error', () => resolve(false));
  });
}

async function main() {
  const demoPort = await freePort();
  const mapPort = await freePort();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-pictures-'));
  const demo = spawn(path.join(BUILD, 'tools-bin', 'demo_receiver'), ['--port', String(demoPort), '--preload', '60'], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 500));
  const program = spawn(path.join(BUILD, 'app', 'TARVELO_V2'), ['127.0.0.1', String(demoPort), '--port', String(mapPort)], {
    cwd: dir,
    env: Object.assign({}, process.env, { HOME: dir }),
    stdio: 'ignore',
  });
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
  try {
    while (!(await answers(mapPort))) await new Promise((r) => setTimeout(r, 200));

    async function open(device) {
      const context = await browser.newContext(device);
      // Nothing leaves this computer: the tile servers are out of reach, as in the field.
      await context.route((url) => !/^(127\.\d+\.\d+\.\d+|localhost)$/.test(url.hostname), (route) => route.abort());
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${mapPort}/`, { waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => window.pageState && Object.keys(pageState.aircraftMarkers).length >= 20, null, { timeout: 60000 });
      // A first visit: the map has moved to where most of the traffic is.
      await page.waitForFunction(() => pageState.map.getZoom() > 3);
      return { context, page };
    }

    // The popup of an object near the middle of the traffic, filled in and faded in.
    async function popupOn(page) {
      const id = await page.evaluate(() => {
        const c = pageState.map.getCenter();
        const ids = Object.keys(pageState.aircraftMarkers);
        ids.sort((a, b) => c.distanceTo(pageState.aircraftMarkers[a].getLatLng()) - c.distanceTo(pageState.aircraftMarkers[b].getLatLng()));
        pageState.openObjectPopup(ids[0]);
        return ids[0];
      });
      await page.waitForFunction(
        (id) => pageState.aircraftPopups[id].getContent() !== 'Loading...' && getComputedStyle(document.querySelector('.leaflet-popup')).opacity === '1',
        id,
      );
    }

    const desktop = await open({ viewport: { width: 1000, height: 640 } });
    await desktop.page.waitForTimeout(1000); // the icons' images and the last tile failures
    await desktop.page.screenshot({ path: path.join(OUT, 'map-offline.png') });
    await desktop.context.close();

    const phone = await open({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 });
    await popupOn(phone.page);
    await phone.page.screenshot({ path: path.join(OUT, 'map-phone.png') });
    await phone.context.close();

    const night = await open({ viewport: { width: 1000, height: 640 }, colorScheme: 'dark' });
    await night.page.keyboard.press('t');
    await night.page.waitForFunction(() => document.querySelectorAll('#traffic-table-body .traffic-table-row:not([style*="none"])').length > 10);
    await popupOn(night.page);
    await night.page.screenshot({ path: path.join(OUT, 'map-night.png') });
    await night.context.close();
  } finally {
    await browser.close();
    program.kill('SIGTERM');
    demo.kill('SIGTERM');
  }
  for (const name of ['map-offline.png', 'map-phone.png', 'map-night.png']) {
    console.log(name, Math.round(fs.statSync(path.join(OUT, name)).size / 1024) + ' KB');
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
