// The picture of the marker layer without a graphics processor: the sprite composer lays icons
// topmost first, and the picture must be the one that laying them bottom to top, each over the
// last as the browser's canvas does, gives; and the canvas shown holds the icons where their
// objects are, also while the map is dragged.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen } = require('./harness');

// Runs in the page: a pile of random icons composed by the sprite composer and, from the same
// sprites, by laying each over the last in floating point (premultiplied), bottom first; also
// top first, which the comparison must tell apart. Returns the largest difference of a
// premultiplied channel (0..255) and how many pixels differ by more than `tolerance`.
async function composeAgainstReference(c) {
  let seed = c.seed;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const names = ['plane', 'plane_heavy', 'plane_light', 'drone', 'flarm_glider', 'uat', 'balloon'];
  const painter = new pageModules.SpritePainter();
  for (let i = 0; i < names.length; i++) {
    const image = new Image();
    image.src = pageModules.iconUrl(names[i]);
    await image.decode();
    painter.setIcon(i, await createImageBitmap(image), pageModules.iconSize(names[i]));
  }
  const { width, height, ratio } = c;
  const frame = new Float32Array(c.count * pageModules.SpritePainter.FLOATS);
  for (let i = 0; i < c.count; i++) {
    const o = i * pageModules.SpritePainter.FLOATS;
    // CSS px, around the pile's centre; some reach past the picture's edges.
    frame[o] = c.centre[0] + (random() - 0.5) * c.spread;
    frame[o + 1] = c.centre[1] + (random() - 0.5) * c.spread;
    frame[o + 2] = Math.floor(random() * names.length);
    frame[o + 3] = random() * 360;
    frame[o + 4] = random() < c.glowShare ? 1 : 0;
  }
  const composed = new Uint32Array(painter.paint(frame, c.count, ratio, width * ratio, height * ratio).data.buffer).slice();

  const w = width * ratio;
  const h = height * ratio;
  const reference = (bottomFirst) => {
    const pm = new Float64Array(w * h * 4);
    for (let j = 0; j < c.count; j++) {
      const o = (bottomFirst ? j : c.count - 1 - j) * pageModules.SpritePainter.FLOATS;
      const icon = painter.icons[frame[o + 2]];
      const step = Math.round((((frame[o + 3] % 360) + 360) % 360) / 3) % 120;
      const sprite = painter.sprite(icon, ratio, step, frame[o + 4] !== 0);
      const left = Math.round(frame[o] * ratio - sprite.side / 2);
      const top = Math.round(frame[o + 1] * ratio - sprite.side / 2);
      for (let r = 0; r < sprite.runs.length; r += 4) {
        const y = top + sprite.runs[r];
        for (let n = 0; n < sprite.runs[r + 2]; n++) {
          const x = left + sprite.runs[r + 1] + n;
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const p = sprite.pixels[sprite.runs[r + 3] + n];
          const a = (p >>> 24) / 255;
          const at = (y * w + x) * 4;
          pm[at] = (p & 255) * a + pm[at] * (1 - a);
          pm[at + 1] = ((p >>> 8) & 255) * a + pm[at + 1] * (1 - a);
          pm[at + 2] = ((p >>> 16) & 255) * a + pm[at + 2] * (1 - a);
          pm[at + 3] = 255 * a + pm[at + 3] * (1 - a);
        }
      }
    }
    return pm;
  };
  const compare = (pm) => {
    let largest = 0;
    let differing = 0;
    let inked = 0;
    for (let i = 0; i < w * h; i++) {
      const d = composed[i];
      const a = (d >>> 24) / 255;
      const got = [(d & 255) * a, ((d >>> 8) & 255) * a, ((d >>> 16) & 255) * a, 255 * a];
      let worst = 0;
      for (let k = 0; k < 4; k++) worst = Math.max(worst, Math.abs(got[k] - pm[i * 4 + k]));
      largest = Math.max(largest, worst);
      if (worst > c.tolerance) differing++;
      if (pm[i * 4 + 3] > 0) inked++;
    }
    return { largest, differing, inked };
  };
  return { bottomFirst: compare(reference(true)), topFirst: compare(reference(false)) };
}

// Each case: the picture's size (CSS px) and density, how many icons and how tightly piled
// (spread, CSS px around the centre), the share that glow, and the random seed.
const PILES = [
  { name: 'a loose pile', width: 300, height: 200, ratio: 1, count: 40, spread: 200, centre: [150, 100], glowShare: 0 },
  { name: 'a dense pile', width: 200, height: 200, ratio: 1, count: 300, spread: 80, centre: [100, 100], glowShare: 0 },
  { name: 'on a denser screen', width: 160, height: 120, ratio: 2, count: 60, spread: 90, centre: [80, 60], glowShare: 0 },
  { name: 'with glowing icons', width: 240, height: 180, ratio: 1, count: 50, spread: 120, centre: [120, 90], glowShare: 0.3 },
  { name: 'across every edge', width: 120, height: 90, ratio: 1, count: 80, spread: 200, centre: [60, 45], glowShare: 0.1 },
].map((c, i) => ({ ...c, seed: 1009 * (i + 1), tolerance: 2 }));

// Runs in the page: a layer of the test's own with a pile of overlapping icons at the map's centre,
// painted by the paint worker.
async function makePile() {
  pageState.map.setView([47, 8], 14, { animate: false });
  const layer = new pageModules.CanvasMarkerLayer(pageModules.iconUrl, pageModules.iconSize).addTo(pageState.map);
  window.testPile = layer;
  window.pileCentre = pageState.map.getCenter();
  const centre = pageState.map.latLngToContainerPoint(pileCentre);
  const icons = ['plane', 'plane_heavy', 'drone', 'flarm_glider', 'plane_light', 'uat'];
  for (let i = 0; i < 18; i++) {
    // Within 30 px of each other, every one overlapping several.
    const at = pageState.map.containerPointToLatLng(centre.add([((i * 7) % 30) - 15, ((i * 11) % 30) - 15]));
    layer.createMarker('P' + i, at.lat, at.lng, icons[i % icons.length], (i * 39) % 360);
  }
  while (layer.redraw().drawn.length < 18) await new Promise((r) => setTimeout(r, 50));
  await layer.painted();
  return layer.painterKind();
}

// Runs in the page: the shown canvas around the pile compared with the browser's 2D canvas drawing
// each icon, turned to its painter's step, where its object is on the screen now, in paint order
// (and top first, which the comparison must tell apart). Also how many marker canvases show.
async function pileDiff() {
  const layer = window.testPile;
  await layer.painted();
  const ratio = window.devicePixelRatio || 1;
  const box = Math.ceil(160 * ratio);
  // Where the canvas's top left corner is in the map's container now.
  const offset = L.DomUtil.getPosition(layer.canvas).subtract(pageState.map.containerPointToLayerPoint([0, 0]));
  const onCanvas = (latLng) => pageState.map.latLngToContainerPoint(latLng).subtract(offset).multiplyBy(ratio);
  const centre = onCanvas(pileCentre);
  const left = Math.round(centre.x - box / 2);
  const top = Math.round(centre.y - box / 2);
  const got = document.createElement('canvas');
  got.width = box;
  got.height = box;
  got.getContext('2d').drawImage(layer.canvas, left, top, box, box, 0, 0, box, box);
  const images = new Map();
  for (const m of layer.drawn) {
    if (images.has(m.iconName)) continue;
    const image = new Image();
    image.src = pageModules.iconUrl(m.iconName);
    await image.decode();
    images.set(m.iconName, image);
  }
  const reference = (order) => {
    const c = document.createElement('canvas');
    c.width = box;
    c.height = box;
    const ctx = c.getContext('2d');
    ctx.imageSmoothingQuality = 'high';
    for (const i of order) {
      const m = layer.drawn[i];
      const p = onCanvas(m.getLatLng());
      const px = pageModules.iconSize(m.iconName) * ratio;
      ctx.setTransform(1, 0, 0, 1, Math.round(p.x) - left, Math.round(p.y) - top);
      ctx.rotate((Math.round(m.rotationAngle / 3) * 3 * Math.PI) / 180);
      ctx.drawImage(images.get(m.iconName), -px / 2, -px / 2, px, px);
    }
    return ctx.getImageData(0, 0, box, box).data;
  };
  const diff = (a, b) => {
    let sum = 0;
    let ink = 0;
    for (let i = 0; i < a.length; i += 4) {
      for (let k = 0; k < 4; k++) sum += Math.abs(a[i + k] - b[i + k]);
      ink += b[i + 3];
    }
    return sum / ink;
  };
  const picture = got.getContext('2d').getImageData(0, 0, box, box).data;
  const order = layer.drawn.map((_, i) => i);
  // The page's own layer shares the pane.
  const canvases = [...layer.getPane().querySelectorAll('canvas')].filter((c) => c !== pageState.markerLayer.canvas);
  return {
    inOrder: diff(picture, reference(order)),
    reversed: diff(picture, reference(order.slice().reverse())),
    visible: canvases.filter((c) => getComputedStyle(c).visibility !== 'hidden').length,
    drawn: layer.drawn.length,
  };
}

// Runs in the page: a screenshot of the pile (PNG, base64, of the page's `clip`) against the map's
// background with each icon drawn over it where its object is, in paint order and top first.
async function screenDiff({ png, clip }) {
  const layer = window.testPile;
  const shot = new Image();
  shot.src = 'data:image/png;base64,' + png;
  await shot.decode();
  const read = document.createElement('canvas');
  read.width = clip.width;
  read.height = clip.height;
  read.getContext('2d').drawImage(shot, 0, 0);
  const got = read.getContext('2d').getImageData(0, 0, clip.width, clip.height).data;
  const box = pageState.map.getContainer().getBoundingClientRect();
  const reference = async (order) => {
    const c = document.createElement('canvas');
    c.width = clip.width;
    c.height = clip.height;
    const ctx = c.getContext('2d');
    // The corner of the clip is bare map.
    ctx.fillStyle = `rgb(${got[0]}, ${got[1]}, ${got[2]})`;
    ctx.fillRect(0, 0, clip.width, clip.height);
    ctx.imageSmoothingQuality = 'high';
    for (const i of order) {
      const m = layer.drawn[i];
      const image = new Image();
      image.src = pageModules.iconUrl(m.iconName);
      await image.decode();
      const p = pageState.map.latLngToContainerPoint(m.getLatLng());
      const px = pageModules.iconSize(m.iconName);
      ctx.setTransform(1, 0, 0, 1, Math.round(p.x) + box.left - clip.x, Math.round(p.y) + box.top - clip.y);
      ctx.rotate((Math.round(m.rotationAngle / 3) * 3 * Math.PI) / 180);
      ctx.drawImage(image, -px / 2, -px / 2, px, px);
    }
    return ctx.getImageData(0, 0, clip.width, clip.height).data;
  };
  const diff = (want) => {
    let sum = 0;
    let ink = 0;
    for (let i = 0; i < got.length; i += 4) {
      for (let k = 0; k < 3; k++) {
        sum += Math.abs(got[i + k] - want[i + k]);
        ink += Math.abs(want[i + k] - got[k]);
      }
    }
    return sum / ink;
  };
  const order = layer.drawn.map((_, i) => i);
  return { inOrder: diff(await reference(order)), reversed: diff(await reference(order.slice().reverse())) };
}

// Where the pile is on the page, with room around it (CSS px of the page).
function pileClip() {
  const r = pageState.map.getContainer().getBoundingClientRect();
  const c = pageState.map.latLngToContainerPoint(pileCentre);
  return { x: Math.round(r.left + c.x - 60), y: Math.round(r.top + c.y - 60), width: 120, height: 120 };
}

function assertLikeCanvas(d) {
  assert.equal(d.drawn, 18);
  assert.equal(d.visible, 1, 'one canvas of the layer shows');
  assert.ok(d.inOrder < 0.5, `painted like the canvas lays the icons: ${d.inOrder}`);
  assert.ok(d.reversed > 2 * d.inOrder + 0.1, `the comparison sees the wrong order: ${d.reversed} vs ${d.inOrder}`);
}

let e;
describe('the marker layer painting', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it(
    'icons laid topmost first give the picture of laying them bottom to top',
    async () => {
      for (const c of PILES) {
        const got = await e.page.evaluate(composeAgainstReference, c);
        const where = `${c.name} (seed ${c.seed}): ${JSON.stringify(got)}`;
        assert.ok(got.bottomFirst.inked > 500, `the pile shows: ${where}`);
        assert.equal(got.bottomFirst.differing, 0, `every pixel as laid bottom to top: ${where}`);
        // The comparison sees an order turned round.
        assert.ok(got.topFirst.differing > 50, `top first differs: ${where}`);
      }
      assert.deepEqual(e.pageErrors, []);
    },
  );
  it(
    'icons piled on each other are painted bottom to top, the topmost whole',
    async () => {
      assert.equal(await e.page.evaluate(makePile), 'worker');
      assertLikeCanvas(await e.page.evaluate(pileDiff));
      assert.deepEqual(e.pageErrors, []);
    },
  );
  it(
    'the screen shows the pile as the browser draws it',
    async () => {
      // What the page shows, not what its canvas reads back: the picture goes to the screen as an
      // image bitmap of the composed pixels.
      const clip = await e.page.evaluate(pileClip);
      const png = (await e.page.screenshot({ clip })).toString('base64');
      const d = await e.page.evaluate(screenDiff, { png, clip });
      assert.ok(d.inOrder < 0.1, `shown like the canvas lays the icons: ${JSON.stringify(d)}`);
      assert.ok(d.reversed > 2 * d.inOrder + 0.05, `the comparison sees the wrong order: ${JSON.stringify(d)}`);
    },
  );
  it(
    'while the map is dragged the canvas shows the icons where their objects are',
    async () => {
      const box = await e.page.evaluate(() => {
        const r = pageState.map.getContainer().getBoundingClientRect();
        return { x: r.left + r.width / 2 + 200, y: r.top + r.height / 2 + 150 };
      });
      await e.page.mouse.move(box.x, box.y);
      await e.page.mouse.down();
      let at = { ...box };
      for (const [dx, dy] of [[40, 0], [0, -35], [-25, 30], [55, 55], [-70, -50]]) {
        at = { x: at.x + dx, y: at.y + dy };
        await e.page.mouse.move(at.x, at.y, { steps: 4 });
        assertLikeCanvas(await e.page.evaluate(pileDiff));
      }
      await e.page.mouse.up();
      assertLikeCanvas(await e.page.evaluate(pileDiff));
      const moved = await e.page.evaluate(() => pageState.map.latLngToContainerPoint(pileCentre).distanceTo(pageState.map.getSize().divideBy(2)));
      assert.ok(moved > 20, 'the map was dragged: ' + moved);
      // Markers that move and turn after the drag are painted anew.
      await e.page.evaluate(() => {
        const layer = window.testPile;
        for (const m of layer.drawn.slice(0, 6)) {
          const p = pageState.map.latLngToContainerPoint(m.getLatLng()).add([9, -7]);
          const at = pageState.map.containerPointToLatLng(p);
          m.setLatLng(at.lat, at.lng);
          m.rotationAngle = (m.rotationAngle + 120) % 360;
        }
        layer.redraw();
      });
      assertLikeCanvas(await e.page.evaluate(pileDiff));
      assert.equal(await e.page.evaluate(() => window.testPile.painterKind()), 'worker');
      assert.deepEqual(e.pageErrors, []);
      await e.close();
    },
  );
});
