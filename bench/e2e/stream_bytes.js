#!/usr/bin/env node
// Bytes on the wire of the live stream: the real program fed by the real demo receiver, and on
// its /ws/aircraft three readers side by side for the same window: the JSON stream, the compact
// stream of the whole world, and the compact stream of a page's map at zoom 13 over the demo's
// centre (for this one "per object" still counts every object of the world).
// For each: bytes per object per snapshot (all the window's bytes over all the objects its
// snapshots listed), bytes per snapshot, and for the compact ones the keyframes among them.
//
//   node bench/e2e/stream_bytes.js [--objects 10000] [--seconds 20] [--runs 3]
'use strict';
const WebSocket = require('ws');
const { execSync } = require('child_process');
const { startLiveProgram, DEMO_CENTRE, sleep, median, option } = require('../page/live_program');
const { httpGet } = require('../../tests/page/harness');

const objects = Number(option('objects', '10000'));
const seconds = Number(option('seconds', '20'));
const runs = Number(option('runs', '3'));
// What a 1280 x 720 map at zoom 13 shows around the demo's centre, with the page's margin of a
// quarter of the view on each side (the demo's traffic lies within about 0.3 degrees of it).
const [cLat, cLon] = DEMO_CENTRE;
const ZOOM13 = [cLat - 0.06, cLon - 0.165, cLat + 0.06, cLon + 0.165];

// The view's count ahead of a compact frame's objects: kind, stream, sequence, count (varints).
function compactHeader(buf) {
  let at = 1;
  const varint = () => {
    let v = 0;
    let scale = 1;
    for (;;) {
      const b = buf[at++];
      v += (b & 0x7f) * scale;
      if (b < 0x80) return v;
      scale *= 128;
    }
  };
  varint();
  varint();
  return { keyframe: buf[0] === 1, listed: varint() };
}

function reader(port, query, compact) {
  const r = { bytes: 0, snapshots: 0, objects: 0, keyframes: 0, keyframeBytes: 0, counting: false, drawn: 0 };
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/aircraft${query}`, { perMessageDeflate: false });
  ws.on('message', (data, isBinary) => {
    if (!r.counting) return;
    r.bytes += data.length;
    r.snapshots++;
    if (compact) {
      if (!isBinary) throw new Error('a text message on the compact stream');
      const h = compactHeader(data);
      r.objects += h.listed;
      if (h.keyframe) {
        r.keyframes++;
        r.keyframeBytes += data.length;
      }
    } else {
      r.objects += JSON.parse(data.toString()).aircraft.length;
    }
  });
  r.close = () => ws.close();
  r.opened = new Promise((resolve, reject) => {
    ws.on('open', resolve);
    ws.on('error', reject);
  });
  return r;
}

async function oneRun() {
  const live = await startLiveProgram(objects);
  try {
    for (let i = 0; ; i++) {
      const res = await httpGet(live.port, '/api/aircraft', undefined, 30000);
      if (JSON.parse(res.body).aircraft.length >= objects * 0.95) break;
      if (i > 600) throw new Error('the demo objects did not arrive');
      await sleep(500);
    }
    const readers = {
      json: reader(live.port, '', false),
      compact: reader(live.port, '?encoding=compact', true),
      'compact, zoom 13': reader(live.port, '?encoding=compact&bounds=' + ZOOM13.join(','), true),
    };
    await Promise.all(Object.values(readers).map((r) => r.opened));
    await sleep(2000);
    const load = execSync('uptime').toString().trim();
    for (const r of Object.values(readers)) r.counting = true;
    await sleep(seconds * 1000);
    for (const r of Object.values(readers)) {
      r.counting = false;
      r.close();
    }
    return { readers, load };
  } finally {
    await live.close();
  }
}

(async () => {
  const all = {};
  console.log(`${objects} demo objects, ${seconds} s window, ${runs} runs`);
  for (let run = 0; run < runs; run++) {
    const { readers, load } = await oneRun();
    console.log(`run ${run + 1}, load: ${load}`);
    for (const [name, r] of Object.entries(readers)) {
      const perObject = r.bytes / Math.max(1, r.objects);
      (all[name] = all[name] || []).push(perObject);
      console.log(
        `  ${name.padEnd(16)} ${perObject.toFixed(2)} bytes per object per snapshot; ${r.snapshots} snapshots of ` +
          `${(r.objects / Math.max(1, r.snapshots)).toFixed(0)} objects listed, ${(r.bytes / Math.max(1, r.snapshots) / 1024).toFixed(1)} KiB each` +
          (name === 'json' ? '' : `; ${r.keyframes} keyframes, ${(r.keyframeBytes / 1024).toFixed(1)} KiB`),
      );
    }
  }
  for (const [name, xs] of Object.entries(all)) console.log(`${name}: median ${median(xs).toFixed(2)} bytes per object per snapshot`);
  process.exit(0);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
