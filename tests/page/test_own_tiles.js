// The user's own tiles, named by the configuration file's `tiles`: a folder of z/x/y.png files
// and an MBTiles file made here with the sqlite3 tool, served by the program at /tiles/ to every
// computer and drawn by the page as its base layer.
'use strict';
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { describe, it, after } = require('node:test');
const { env, closeOpen, httpGet } = require('./harness');
const { openMenu, closeMenu, screenshotColours, nearColour, solidPng } = require('./page_steps');

const BASE = [200, 40, 160];
const MARK = [30, 160, 60];
// Zoom 3 holds 8 x 8 tiles. The tile at column 4, row 2 counted from the north stands over the
// Arabian Sea / India; each tile's centre is found from its corners.
const Z = 3;
const MARKED = { x: 4, y: 2 };

function tileCentre(z, x, y) {
  const n = 2 ** z;
  const lon = ((x + 0.5) / n) * 360 - 180;
  const lat = (Math.atan(Math.sinh(Math.PI * (1 - (2 * (y + 0.5)) / n))) * 180) / Math.PI;
  return [lat, lon];
}

const dirs = [];
function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-tiles-'));
  dirs.push(dir);
  return dir;
}

// Shows the marked tile and its neighbour to the west at zoom 3, and gives their colours once
// the base layer has loaded them.
async function shownColours(e) {
  const marked = tileCentre(Z, MARKED.x, MARKED.y);
  const west = tileCentre(Z, MARKED.x - 1, MARKED.y);
  await e.page.evaluate(([lat, lon]) => pageState.map.setView([lat, lon - 20], 3, { animate: false }), marked);
  await e.waitFor(() => {
    const layer = pageState.baseLayers.own;
    const tiles = Object.values(layer._tiles);
    // Leaflet fades a tile in after it loads: its colour is only its own once it is opaque.
    return pageState.map.hasLayer(layer) && !layer.isLoading() && tiles.length > 0 && tiles.every((t) => getComputedStyle(t.el).opacity === '1');
  });
  return screenshotColours(e, [marked, west]);
}

async function checkServed(e) {
  for (const from of [undefined, '127.0.0.2']) {
    const tile = await httpGet(e.backend.port, `/tiles/${Z}/${MARKED.x}/${MARKED.y}`, from);
    assert.equal(tile.status, 200, String(from));
  }
  for (const target of ['/tiles/4/0/0', '/tiles/3/9/0', '/tiles/3/1/x', '/tiles/3/1/1/../../../config.yaml']) {
    assert.equal((await httpGet(e.backend.port, target)).status, 404, target);
  }
}

describe("the user's own tiles", () => {
  after(async () => {
    await closeOpen();
    for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
  });

  it(
    'a folder of z/x/y.png tiles is served at /tiles/ and is the base layer from the start',
    async () => {
      const dir = tempDir();
      for (let x = 0; x < 2 ** Z; x++) {
        fs.mkdirSync(path.join(dir, String(Z), String(x)), { recursive: true });
        for (let y = 0; y < 2 ** Z; y++) {
          const colour = x === MARKED.x && y === MARKED.y ? MARK : BASE;
          fs.writeFileSync(path.join(dir, String(Z), String(x), `${y}.png`), solidPng(colour));
        }
      }
      const e = await env({ extraYaml: `  tiles: ${dir}\n` });
      await checkServed(e);
      const state = await e.page.evaluate(() => ({
        baseLayer: pageState.baseLayer,
        url: pageState.baseLayers.own._url,
        gray: pageState.map.hasLayer(pageState.grayLayer),
      }));
      assert.deepEqual(state, { baseLayer: 'own', url: '/tiles/{z}/{x}/{y}', gray: false });
      const [marked, west] = await shownColours(e);
      assert.ok(nearColour(marked, MARK), `marked tile ${marked}`);
      assert.ok(nearColour(west, BASE), `its neighbour ${west}`);
      assert.equal(await e.page.evaluate(() => pageState.offlineFallback), false);
      // Listed in the style switch, and chosen back after another layer.
      await openMenu(e);
      await e.page.selectOption('#base-layer-select', 'offline');
      await e.page.selectOption('#base-layer-select', 'own');
      await closeMenu(e);
      assert.equal(await e.page.evaluate(() => pageState.baseLayer), 'own');
      const [again] = await shownColours(e);
      assert.ok(nearColour(again, MARK), `marked tile again ${again}`);
      await e.close();
    },
  );

  it(
    'an MBTiles file is served with its rows flipped, and its attribution shows as text',
    async () => {
      const dir = tempDir();
      const file = path.join(dir, 'own.mbtiles');
      const sql = [
        'CREATE TABLE metadata (name TEXT, value TEXT);',
        'CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);',
        "INSERT INTO metadata VALUES ('attribution', 'Survey <b>office</b>'), ('format', 'png'), ('maxzoom', '3');",
      ];
      const base = solidPng(BASE).toString('hex');
      const mark = solidPng(MARK).toString('hex');
      for (let x = 0; x < 2 ** Z; x++) {
        for (let y = 0; y < 2 ** Z; y++) {
          // MBTiles rows count from the south.
          const tms = 2 ** Z - 1 - y;
          sql.push(`INSERT INTO tiles VALUES (${Z}, ${x}, ${tms}, X'${x === MARKED.x && y === MARKED.y ? mark : base}');`);
        }
      }
      execFileSync('sqlite3', [file], { input: sql.join('\n') });
      const e = await env({ extraYaml: `  tiles: ${file}\n` });
      await checkServed(e);
      const [marked, west] = await shownColours(e);
      assert.ok(nearColour(marked, MARK), `marked tile ${marked}`);
      assert.ok(nearColour(west, BASE), `its neighbour ${west}`);
      const attribution = await e.page.evaluate(() => document.querySelector('.leaflet-control-attribution').textContent);
      assert.ok(attribution.includes('Survey <b>office</b>'), attribution);
      // Deeper than the file goes, its deepest tiles are enlarged rather than asked for.
      await e.page.evaluate(() => pageState.map.setZoom(5, { animate: false }));
      await e.waitFor(() => !pageState.baseLayers.own.isLoading());
      const asked = await e.page.evaluate(() => Object.values(pageState.baseLayers.own._tiles).map((t) => t.coords.z));
      assert.ok(asked.length > 0 && asked.every((z) => z === 3), String(asked));
      await e.close();
    },
  );
});
