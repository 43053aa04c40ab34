#!/usr/bin/env node
// Draws the map's marker images (one PNG per icon key) and the favicon icon1.ico.
// Shapes come from the Material Design Icons set (@mdi/svg, Apache-2.0) plus a glider
// outline of our own; each system gets one colour family, each category one shape, so a
// user tells an ADS-B heavy from a FLARM glider at a glance. Every shape points north at
// rotation 0, because the page turns markers by their course.
//
// Usage: node make_icons.js <output dir> [<node_modules dir>]
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');

const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: make_icons.js <output dir> [<node_modules dir>]');
  process.exit(2);
}
const modulesDir = process.argv[3] || path.join(__dirname, '..', '..', 'node_modules');
const mdiDir = path.join(modulesDir, '@mdi', 'svg', 'svg');

// Drawn at 128 px: the largest marker is 52 CSS px, so this stays sharp up to a 2.4x screen.
const PNG_SIZE = 128;

// Our own top-down glider: long thin wings, slim fuselage, small tailplane.
const GLIDER_PATH =
  'M10.9 3.4 C10.9 2.2 13.1 2.2 13.1 3.4 L13.1 7.4 L22.4 8.2 C23.3 8.3 23.3 10.5 22.4 10.6 ' +
  'L13.1 11.4 L12.8 17.8 L16 18.4 C16.6 18.5 16.6 20.2 16 20.3 L12.6 20.8 L12 22 ' +
  'L11.4 20.8 L8 20.3 C7.4 20.2 7.4 18.5 8 18.4 L11.2 17.8 L10.9 11.4 L1.6 10.6 ' +
  'C0.7 10.5 0.7 8.3 1.6 8.2 L10.9 7.4 Z';

// Category -> shape: an mdi icon name (or our own path) and the turn that makes it face north.
const SHAPES = {
  plane: { mdi: 'airplane', rotate: -45 },
  highperf: { mdi: 'rocket', rotate: 0 },
  helicopter: { mdi: 'helicopter', rotate: 0 },
  glider: { path: GLIDER_PATH, rotate: 0 },
  balloon: { mdi: 'airballoon', rotate: 0 },
  parachute: { mdi: 'parachute', rotate: 0 },
  ultralight: { mdi: 'paragliding', rotate: 0 },
  uav: { mdi: 'quadcopter', rotate: 0 },
  emergency: { mdi: 'car-emergency', rotate: 0 },
  service: { mdi: 'tow-truck', rotate: 0 },
  obstacle: { mdi: 'sign-caution', rotate: 0 },
  operator: { mdi: 'account', rotate: 0 },
  station: { mdi: 'radio-tower', rotate: 0 },
};

// One colour family per system; the outline keeps markers readable on both base maps.
const COLOURS = {
  adsb: '#1565c0', // blue
  uat: '#7b1fa2', // purple
  flarm: '#ef6c00', // orange
  adsl: '#2e7d32', // green
  rid: '#d81b60', // magenta-red
  ridOperator: '#880e4f',
  station: '#37474f', // slate
};

// Every icon key the decoders produce, with its system colour and category shape.
const ICONS = {
  plane: ['adsb', 'plane'],
  plane_light: ['adsb', 'plane'],
  plane_small: ['adsb', 'plane'],
  plane_large: ['adsb', 'plane'],
  plane_heavy: ['adsb', 'plane'],
  plane_highperf: ['adsb', 'highperf'],
  helicopter: ['adsb', 'helicopter'],
  glider: ['adsb', 'glider'],
  balloon: ['adsb', 'balloon'],
  parachute: ['adsb', 'parachute'],
  ultralight: ['adsb', 'ultralight'],
  uav: ['adsb', 'uav'],
  surface_emergency: ['adsb', 'emergency'],
  surface_service: ['adsb', 'service'],
  obstacle: ['adsb', 'obstacle'],
  uat: ['uat', 'plane'],
  uat_light: ['uat', 'plane'],
  uat_small: ['uat', 'plane'],
  uat_large: ['uat', 'plane'],
  uat_heavy: ['uat', 'plane'],
  uat_highperf: ['uat', 'highperf'],
  uat_helicopter: ['uat', 'helicopter'],
  uat_glider: ['uat', 'glider'],
  uat_balloon: ['uat', 'balloon'],
  uat_parachute: ['uat', 'parachute'],
  uat_ultralight: ['uat', 'ultralight'],
  uat_uav: ['uat', 'uav'],
  uat_surface_emergency: ['uat', 'emergency'],
  uat_surface_service: ['uat', 'service'],
  uat_obstacle: ['uat', 'obstacle'],
  flarm: ['flarm', 'plane'],
  flarm_glider: ['flarm', 'glider'],
  flarm_small: ['flarm', 'plane'],
  flarm_helicopter: ['flarm', 'helicopter'],
  flarm_parachute: ['flarm', 'parachute'],
  flarm_ultralight: ['flarm', 'ultralight'],
  flarm_reciprocating: ['flarm', 'plane'],
  flarm_large: ['flarm', 'plane'],
  flarm_balloon: ['flarm', 'balloon'],
  flarm_uav: ['flarm', 'uav'],
  flarm_obstacle: ['flarm', 'obstacle'],
  adsl_uav: ['adsl', 'uav'],
  adsl_reciprocating: ['adsl', 'plane'],
  adsl_large: ['adsl', 'plane'],
  adsl_helicopter: ['adsl', 'helicopter'],
  adsl_glider: ['adsl', 'glider'],
  adsl_balloon: ['adsl', 'balloon'],
  adsl_ultralight: ['adsl', 'ultralight'],
  adsl_parachute: ['adsl', 'parachute'],
  drone: ['rid', 'uav'],
  doperator: ['ridOperator', 'operator'],
  groundstation: ['station', 'station'],
};

function shapePaths(shape) {
  if (shape.path) return [shape.path];
  const file = path.join(mdiDir, shape.mdi + '.svg');
  const svg = fs.readFileSync(file, 'utf8');
  const paths = [...svg.matchAll(/<path[^>]*\sd="([^"]+)"/g)].map((m) => m[1]);
  if (paths.length === 0) throw new Error('no path in ' + file);
  return paths;
}

function iconSvg(shape, colour, size, background) {
  const d = shapePaths(shape);
  const turn = `rotate(${shape.rotate} 12 12)`;
  // The white stroke is painted first, under the fill, so it only shows as an outline.
  const outline = d
    .map((p) => `<path d="${p}" fill="#fff" stroke="#fff" stroke-width="2.2" stroke-linejoin="round"/>`)
    .join('');
  const body = d.map((p) => `<path d="${p}" fill="${colour}"/>`).join('');
  const disc = background ? `<circle cx="12" cy="12" r="12.5" fill="${background}"/>` : '';
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="-1 -1 26 26">` +
    `${disc}<g transform="${turn}">${outline}${body}</g></svg>`
  );
}

function rasterise(svg, size) {
  return execFileSync('rsvg-convert', ['-w', String(size), '-h', String(size), '-f', 'png'], {
    input: svg,
    maxBuffer: 16 * 1024 * 1024,
  });
}

// --- ICO writing: small sizes as 32-bit DIBs (read by every ICO reader), 256 px as PNG ---

function decodePng(buf) {
  let pos = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('ascii', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 6 || data[12] !== 0) throw new Error('expected 8-bit RGBA PNG');
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, rgba: out };
}

function dibFromPng(png) {
  const { width, height, rgba } = decodePng(png);
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(width, 4);
  header.writeInt32LE(height * 2, 8); // colour rows plus mask rows
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  const pixels = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const src = (height - 1 - y) * width * 4; // DIB rows run bottom-up
    for (let x = 0; x < width; x++) {
      const s = src + x * 4;
      const d = (y * width + x) * 4;
      pixels[d] = rgba[s + 2];
      pixels[d + 1] = rgba[s + 1];
      pixels[d + 2] = rgba[s];
      pixels[d + 3] = rgba[s + 3];
    }
  }
  const maskStride = Math.ceil(width / 32) * 4;
  const mask = Buffer.alloc(maskStride * height); // all zero: alpha decides
  return Buffer.concat([header, pixels, mask]);
}

function writeIco(file, images) {
  const dir = Buffer.alloc(6 + 16 * images.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(images.length, 4);
  let offset = dir.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    dir.writeUInt8(size >= 256 ? 0 : size, e);
    dir.writeUInt8(size >= 256 ? 0 : size, e + 1);
    dir.writeUInt16LE(1, e + 4);
    dir.writeUInt16LE(32, e + 6);
    dir.writeUInt32LE(data.length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  fs.writeFileSync(file, Buffer.concat([dir, ...images.map((i) => i.data)]));
}

function main() {
  fs.mkdirSync(outDir, { recursive: true });
  for (const [key, [system, category]] of Object.entries(ICONS)) {
    const svg = iconSvg(SHAPES[category], COLOURS[system], PNG_SIZE);
    fs.writeFileSync(path.join(outDir, key + '.png'), rasterise(svg, PNG_SIZE));
  }
  // The application icon: a white airplane on the ADS-B blue disc.
  const appShape = SHAPES.plane;
  const images = [16, 24, 32, 48, 256].map((size) => {
    const png = rasterise(iconSvg(appShape, '#ffffff', size, COLOURS.adsb), size);
    return { size, data: size >= 256 ? png : dibFromPng(png) };
  });
  writeIco(path.join(outDir, 'icon1.ico'), images);
  console.log(`make_icons: ${Object.keys(ICONS).length} marker images and icon1.ico in ${outDir}`);
}

module.exports = { ICONS };
if (require.main === module) main();
