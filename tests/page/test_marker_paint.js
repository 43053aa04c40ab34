// The picture of the marker layer's paint worker: icons piled on each other come out as the
// browser's own canvas lays them, the topmost whole, and while the map is dragged the canvas shown
// holds the icons where their objects are.
'use strict';
const assert = require('node:assert/strict');
const { env, run } = require('./harness');

// Runs in the page: a layer of the test's own with a pile of overlapping icons at the map's centre,
// painted by the paint worker.
async function makePile() {
  map.setView([47, 8], 14, { animate: false });
  const layer = new CanvasMarkerLayer(iconUrl, iconSize).addTo(map);
  window.testPile = layer;
  window.pileCentre = map.getCenter();
  const centre = map.latLngToContainerPoint(pileCentre);
  const icons = ['plane', 'plane_heavy', 'drone', 'flarm_glider', 'plane_light', 'uat'];
  for (let i = 0; i < 18; i++) {
    // Within 30 px of each other, every one overlapping several.
    const at = map.containerPointToLatLng(centre.add([((i * 7) % 30) - 15, ((i * 11) % 30) - 15]));
    layer.createMarker('P' + i, at.lat, at.lng, icons[i % icons.length], (i * 39) % 360);
  }
  while (layer.redraw().drawn.length < 18) await new Promise((r) => setTimeout(r, 50));
  await layer.painted();
  return layer.painterKind();
}

// Runs in the page: the shown canvas around the pile compared with the browser's 2D canvas drawing
// each icon, turned to its painter's step, where its object is on the screen now, in paint order
// (`reversed`: topmost first, which the comparison must tell apart). Also which marker canvases
// are visible.
async function pileDiff() {
  const layer = window.testPile;
  await layer.painted();
  const ratio = window.devicePixelRatio || 1;
  const box = Math.ceil(160 * ratio);
  // Where the shown canvas's top left corner is in the map's container now.
  const offset = L.DomUtil.getPosition(layer.canvas).subtract(map.containerPointToLayerPoint([0, 0]));
  const onCanvas = (latLng) => map.latLngToContainerPoint(latLng).subtract(offset).multiplyBy(ratio);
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
    image.src = iconUrl(m.iconName);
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
      const px = iconSize(m.iconName) * ratio;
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
  const pageCanvases = new Set(markerLayer.canvases);
  const canvases = [...layer.getPane().querySelectorAll('canvas')].filter((c) => !pageCanvases.has(c));
  return {
    inOrder: diff(picture, reference(order)),
    reversed: diff(picture, reference(order.slice().reverse())),
    visible: canvases.filter((c) => getComputedStyle(c).visibility !== 'hidden').length,
    shownIsLayers: getComputedStyle(layer.canvas).visibility !== 'hidden',
    drawn: layer.drawn.length,
  };
}

function assertLikeCanvas(d) {
  assert.equal(d.drawn, 18);
  assert.equal(d.visible, 1, 'one marker canvas shows');
  assert.ok(d.shownIsLayers, "the layer's canvas is the one shown");
  assert.ok(d.inOrder < 0.5, `painted like the canvas lays the icons: ${d.inOrder}`);
  assert.ok(d.reversed > 2 * d.inOrder + 0.1, `the comparison sees the wrong order: ${d.reversed} vs ${d.inOrder}`);
}

let e;
run([
  [
    'icons piled on each other are painted bottom to top, the topmost whole',
    async () => {
      e = await env();
      assert.equal(await e.page.evaluate(makePile), 'worker');
      assertLikeCanvas(await e.page.evaluate(pileDiff));
      assert.deepEqual(e.pageErrors, []);
    },
  ],
  [
    'while the map is dragged the canvas shown has the icons where their objects are',
    async () => {
      // A drag with the mouse, in steps: moves repaint (paced while the map moves), the worker
      // paints the hidden canvas and it is shown in the view's new place; meanwhile the shown one
      // moves with the map.
      const box = await e.page.evaluate(() => {
        const r = map.getContainer().getBoundingClientRect();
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
      const moved = await e.page.evaluate(() => map.latLngToContainerPoint(pileCentre).distanceTo(map.getSize().divideBy(2)));
      assert.ok(moved > 20, 'the map was dragged: ' + moved);
      // The drag moved only the view; markers that move and turn after it are painted anew.
      await e.page.evaluate(() => {
        const layer = window.testPile;
        for (const m of layer.drawn.slice(0, 6)) {
          const p = map.latLngToContainerPoint(m.getLatLng()).add([9, -7]);
          const at = map.containerPointToLatLng(p);
          m.setLatLng(at.lat, at.lng);
          m.rotationAngle = (m.rotationAngle + 120) % 360;
        }
        layer.redraw();
      });
      assertLikeCanvas(await e.page.evaluate(pileDiff));
      const after = { painter: await e.page.evaluate(() => window.testPile.painterKind()) };
      assert.equal(after.painter, 'worker');
      assert.deepEqual(e.pageErrors, []);
      await e.close();
    },
  ],
]);
