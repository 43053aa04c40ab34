// Steps and figures several browser tests share: the menu opened and closed as a user does it,
// the great-circle distance the distance tool must show, the colours a screenshot shows at map
// places, small PNG tiles made here, and the accessibility check.
'use strict';

function haversineKm(a, b) {
  const rad = (d) => (d * Math.PI) / 180;
  const dPhi = rad(b.lat - a.lat);
  const dLam = rad(b.lng - a.lng);
  const h = Math.sin(dPhi / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLam / 2) ** 2;
  return 6371 * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
}

async function openMenu(e) {
  await e.page.click('.leaflet-control-custom:has-text("☰")');
  await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().left === 0);
}

async function closeMenu(e) {
  await e.page.click('#hamburger-menu-close');
  await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().right < 0);
}

// The colours [r, g, b] of a real screenshot of the page at these [lat, lon] places; the browser
// decodes the picture, so what is compared is what the page shows a person.
async function screenshotColours(e, places) {
  const shot = await e.page.screenshot({ type: 'png' });
  return e.page.evaluate(
    async ({ b64, places }) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(img, 0, 0);
      const box = pageState.map.getContainer().getBoundingClientRect();
      const ratio = img.width / window.innerWidth;
      return places.map(([lat, lon]) => {
        const p = pageState.map.latLngToContainerPoint([lat, lon]);
        const d = ctx.getImageData(Math.round((box.left + p.x) * ratio), Math.round((box.top + p.y) * ratio), 1, 1).data;
        return [d[0], d[1], d[2]];
      });
    },
    { b64: shot.toString('base64'), places },
  );
}

function hexColour(text) {
  const n = parseInt(text.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function nearColour(a, b, tolerance = 12) {
  return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A 256 x 256 PNG tile of one colour.
function solidPng([r, g, b]) {
  const zlib = require('zlib');
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(256, 0);
  ihdr.writeUInt32BE(256, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 2; // RGB
  const row = Buffer.alloc(1 + 256 * 3);
  for (let x = 0; x < 256; x++) row.set([r, g, b], 1 + 3 * x);
  const raw = Buffer.concat(Array.from({ length: 256 }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}


// The findings of axe-core (injected into the page) of impact serious or critical, as
// "rule: element" lines; axe's own rule set, the whole document.
const AXE_SOURCE = require('fs').readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
async function seriousAxeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE_SOURCE });
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
  const lines = [];
  for (const v of violations) {
    if (v.impact !== 'serious' && v.impact !== 'critical') continue;
    for (const node of v.nodes) lines.push(`${v.id} (${v.impact}): ${node.target.join(' ')}`);
  }
  return lines;
}

// The page after a load or reload, every control mounted.
async function pageReady(e) {
  await e.waitFor(() => typeof pageState !== 'undefined' && !!pageState.map && typeof pageState.writeAddress === 'function');
}

module.exports = { haversineKm, openMenu, closeMenu, screenshotColours, hexColour, nearColour, solidPng, seriousAxeFindings, pageReady };
