// Stand-in for the program's web service while developing the page: serves the page, its modules,
// the static files and the routes the page calls, over an in-memory store fed by a TCP receiver
// that sends "#A:" lines. The browser tests use it only when the program is not built
// (TARVELO_PAGE_BACKEND=dev forces it); the program itself is the backend that counts.
'use strict';
const http = require('http');
const net = require('net');
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const { renderIndex, pageFile, vendorFile } = require('./page_assembly');

const ROOT = path.join(__dirname, '..', '..');
const EXPIRY_S = 45;
const TRACK_MAX = 6000;
const ECAT = [
  ['Unknown', 'plane'], ['Light (below 15500 lbs.)', 'plane_light'], ['Small (15500 - 75000 lbs.)', 'plane_small'],
  ['Large (75000 - 300000 lbs.)', 'plane_large'], ['High-Vortex Large (aircraft such as B-757)', 'plane_large'],
  ['Heavy (above 300000 lbs.)', 'plane_heavy'], ['High performance (above 5g acceleration and above 400 knots)', 'plane_highperf'],
  ['Rotorcraft', 'helicopter'], ['Reserved', 'plane'], ['Glider, Sailplane', 'glider'], ['Lighter-Than-Air', 'balloon'],
  ['Parachutist, Skydiver', 'parachute'], ['Ultralight, hang-glider, paraglider', 'ultralight'], ['Reserved', 'plane'],
  ['Unmanned Aerial Vehicle', 'uav'], ['Space, Trans-atmospheric Vehicle', 'plane'], ['Reserved', 'plane'],
  ['Surface Vehicle - Emergency Vehicle', 'surface_emergency'], ['Surface Vehicle - Service Vehicle', 'surface_service'],
  ['Point Obstacle (includes Tethered Balloons)', 'obstacle'], ['Cluster obstacle', 'obstacle'], ['Line obstacle', 'obstacle'],
];
const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.ico': 'image/x-icon', '.svg': 'image/svg+xml' };

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#x27;');
const num = (s) => (s.trim() === '' || !/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(s.trim()) ? null : Number(s));

function parseAdsb(line) {
  const f = line.slice(3).trim().split(',');
  while (f.length < 17) f.push('');
  if (!f[0]) return null;
  const lat = num(f[4]);
  const lon = num(f[5]);
  if (lat === null || lon === null) return null;
  const code = /^\s*[+-]?\d+\s*$/.test(f[15]) ? parseInt(f[15], 10) : null;
  const row = code !== null && code >= 0 && code <= 21 ? ECAT[code] : null;
  return {
    unique_id: f[0].toUpperCase(), icao24: f[0].toUpperCase(), callsign: f[2] || null, sq: f[3] || null,
    lat, lon, alt_baro: num(f[6]), track: num(f[7]), velh: num(f[8]), velv: num(f[9]), alt_geo: num(f[14]),
    ecat: code === null ? null : `${code} ${row ? row[0] : 'Unknown'}`,
    icon: row ? row[1] : 'plane', icon_guessed: code === null, updated: Math.floor(Date.now() / 1000),
  };
}

const ADSL_ICONS = ['adsl_uav', 'adsl_reciprocating', 'adsl_large', 'adsl_helicopter', 'adsl_glider', 'adsl_balloon',
  'adsl_ultralight', 'adsl_ultralight', 'adsl_parachute', 'adsl_helicopter', 'adsl_helicopter', 'adsl_uav', 'adsl_uav',
  'adsl_uav', 'adsl_reciprocating', 'adsl_helicopter', 'adsl_ultralight', 'adsl_ultralight'];

function parseAdsl(line) {
  const f = line.slice(7).trim().split(',');
  while (f.length < 22) f.push('');
  if (!f[0]) return null;
  const lat = num(f[4]);
  const lon = num(f[5]);
  if (lat === null || lon === null) return null;
  const cat = /^\s*\d+\s*$/.test(f[12]) ? parseInt(f[12], 10) : 0;
  return { unique_id: `adsl_${f[0]}_${f[1]}`, lat, lon, track: num(f[7]), icon: ADSL_ICONS[cat] || 'adsl_uav',
    icon_guessed: f[12].trim() === '', updated: Math.floor(Date.now() / 1000) };
}

function parseJson(line) {
  let m;
  try { m = JSON.parse(line); } catch (e) { return []; }
  if (!m || m.ver !== 1) return [];
  const now = Math.floor(Date.now() / 1000);
  if (Array.isArray(m.adsb)) {
    return m.adsb.filter((a) => a.icao && a.lat != null && a.lon != null).map((a) => {
      const code = Number.isInteger(a.ecat) ? a.ecat : null;
      const row = code !== null && code >= 0 && code <= 21 ? ECAT[code] : null;
      return { src_station: m.src || '', unique_id: a.icao.toUpperCase(), icao24: a.icao.toUpperCase(),
        callsign: a.ident || a.call || null, lat: a.lat, lon: a.lon, alt_baro: a.baroAlt ?? null, track: a.track ?? null,
        ecat: code === null ? null : `${code} ${row ? row[0] : 'Unknown'}`, icon: row ? row[1] : 'plane',
        icon_guessed: code === null, updated: now };
    });
  }
  if (m.gnss && m.src) return [{ unique_id: 'gs' + m.src, self_id: m.src, lat: m.gnss.fix === 1 ? m.gnss.lat : 0.0,
    lon: m.gnss.fix === 1 ? m.gnss.lon : 0.0, icon: 'groundstation', updated: now }];
  return [];
}

function parseLine(l) {
  if (l.startsWith('{')) return parseJson(l);
  if (l.startsWith('#A:')) { const r = parseAdsb(l); return r ? [r] : []; }
  if (l.startsWith('#ADSLT:')) { const r = parseAdsl(l); return r ? [r] : []; }
  return [];
}

function popupOf(r) {
  const line = (d, k) => `<b>${d}: </b>${r[k] === undefined || r[k] === null ? '' : esc(r[k])}<br>`;
  return line('ICAO', 'icao24') + line('Callsign', 'callsign') + line('Squawk', 'sq') + line('Lat', 'lat') +
    line('Lon', 'lon') + line('Alt Baro [ft]', 'alt_baro') + line('Vel H [kts]', 'velh') +
    line('Vel V [ft/min]', 'velv') + line('Track', 'track') + line('Emitter Cat.', 'ecat');
}

const plain = (html) => html.replace(/<[^>]+>/g, ' ').replace(/&lt;/g, '<').replace(/&gt;/g, '>')
  .replace(/&quot;/g, '"').replace(/&#x27;/g, "'").replace(/&amp;/g, '&').toLowerCase().replace(/\s+/g, ' ').trim();

class Store {
  constructor() { this.objects = new Map(); }
  merge(rec) {
    const old = this.objects.get(rec.unique_id);
    const obj = old || { rec: {}, track: [] };
    for (const [k, v] of Object.entries(rec)) {
      if (v === null) continue;
      if (k === 'icon' && rec.icon_guessed && obj.rec.icon) continue;
      if (k === 'icon_guessed') continue;
      obj.rec[k] = v;
    }
    const last = obj.track[obj.track.length - 1];
    if (!last || last[1] !== rec.lat || last[2] !== rec.lon) {
      obj.track.push([Date.now() / 1000, rec.lat, rec.lon, obj.rec.alt_geo ?? obj.rec.alt_baro ?? null]);
      if (obj.track.length > TRACK_MAX) obj.track.shift();
    }
    this.objects.set(rec.unique_id, obj);
  }
  expire() {
    const now = Date.now() / 1000;
    for (const [id, o] of this.objects) if (now - o.rec.updated > EXPIRY_S) this.objects.delete(id);
  }
  listed(source) {
    const q = (source || '').trim().toLowerCase();
    return [...this.objects.entries()].filter(([, o]) => {
      const src = o.rec.src_station || o.rec.self_id || null;
      return !q || (src !== null && src.toLowerCase().includes(q));
    });
  }
  aircraft(popups, source) {
    this.expire();
    const want = new Set(popups);
    return this.listed(source).map(([id, o]) => {
      const e = { unique_id: id, lat: o.rec.lat, lon: o.rec.lon, track: o.rec.track ?? null, icon: o.rec.icon,
        source: o.rec.src_station || o.rec.self_id || null };
      if (want.has(id)) e.popup = popupOf(o.rec);
      return e;
    });
  }
  search(q, source) {
    const needle = q.toLowerCase().replace(/\s+/g, ' ').trim();
    if (!needle) return [];
    this.expire();
    return this.listed(source).filter(([, o]) => plain(popupOf(o.rec)).includes(needle)).map(([id]) => id);
  }
  track(id, since) {
    const o = this.objects.get(id);
    const pts = o ? o.track.filter((p) => p[0] > since) : [];
    return { points: pts.map((p) => [p[1], p[2], p[3]]), last: pts.length ? pts[pts.length - 1][0] : since, max: TRACK_MAX,
      unit: o ? 'ft' : null, scale: 'aircraft' };
  }
}

function wsAccept(req, socket, onText) {
  const key = req.headers['sec-websocket-key'];
  const accept = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  let buf = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (;;) {
      if (buf.length < 2) return;
      const op = buf[0] & 0x0f;
      let len = buf[1] & 0x7f;
      let off = 2;
      if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); off = 4; }
      else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); off = 10; }
      const masked = buf[1] & 0x80;
      if (buf.length < off + (masked ? 4 : 0) + len) return;
      const mask = masked ? buf.subarray(off, off + 4) : null;
      off += masked ? 4 : 0;
      const data = Buffer.from(buf.subarray(off, off + len));
      if (mask) for (let i = 0; i < data.length; i++) data[i] ^= mask[i & 3];
      buf = buf.subarray(off + len);
      if (op === 1) onText(data.toString('utf8'));
      else if (op === 8) { socket.end(Buffer.from([0x88, 0])); return; }
      else if (op === 9) socket.write(Buffer.concat([Buffer.from([0x8a, data.length]), data]));
    }
  });
  return (text) => {
    const payload = Buffer.from(text, 'utf8');
    let head;
    if (payload.length < 126) head = Buffer.from([0x81, payload.length]);
    else if (payload.length < 65536) { head = Buffer.alloc(4); head[0] = 0x81; head[1] = 126; head.writeUInt16BE(payload.length, 2); }
    else { head = Buffer.alloc(10); head[0] = 0x81; head[1] = 127; head.writeBigUInt64BE(BigInt(payload.length), 2); }
    if (!socket.destroyed) socket.write(Buffer.concat([head, payload]));
  };
}

function start({ peerPort, staticDir, version = 'dev', port = 0, extraYaml = '' }) {
  const store = new Store();
  const settings = { saveDebugLog: false, saveTrafficLog: false, consoleTraffic: false };
  const debugLines = [];
  const log = (msg) => { if (settings.saveDebugLog) debugLines.push(`${new Date().toISOString()} - INFO - ${msg}`); };
  const conn = { kind: 'TCP', label: `127.0.0.1:${peerPort}`, connected: false, last_error: null, last: null, dropped: 0 };
  let client = null;
  let stopped = false;
  const connect = () => {
    if (stopped) return;
    client = net.connect(peerPort, '127.0.0.1');
    let rest = '';
    client.on('connect', () => { conn.connected = true; conn.last_error = null; log(`Connected to ${conn.label}`); });
    client.on('data', (d) => {
      conn.last = Date.now();
      rest += d.toString('utf8');
      const lines = rest.split('\n');
      rest = lines.pop();
      for (const l of lines) {
        // The program drops lines longer than 1 MiB and counts them.
        if (Buffer.byteLength(l) > 1048576) { conn.dropped++; continue; }
        for (const r of parseLine(l.trim())) store.merge(r);
      }
    });
    client.on('error', (e) => { conn.last_error = e.message; });
    client.on('close', () => { conn.connected = false; if (!stopped) setTimeout(connect, 1000); });
  };
  if (peerPort) connect();

  const pages = {};
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const local = ['127.0.0.1', '::1'].includes(req.socket.remoteAddress);
    const json = (obj, status = 200) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(obj)); };
    const localOnly = () => { if (!local) json({ detail: 'Only available from the machine running the app.' }, 403); return local; };
    const p = url.pathname;
    if (p === '/') {
      pages[local] = pages[local] || renderIndex(local, version, '');
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(pages[local]);
    }
    if (p.startsWith('/page/')) {
      const file = pageFile(p);
      if (!file) { res.writeHead(404); return res.end(); }
      res.writeHead(200, { 'Content-Type': TYPES['.js'] });
      return res.end(fs.readFileSync(file));
    }
    if (p.startsWith('/static/') || p === '/favicon.ico') {
      const rel = p === '/favicon.ico' ? 'icon1.ico' : decodeURIComponent(p.slice(8));
      let file = null;
      if (rel.startsWith('vendor/')) file = vendorFile(ROOT, rel.slice(7));
      else file = path.join(staticDir, rel);
      if (!file || rel.includes('..') || !fs.existsSync(file)) { res.writeHead(404); return res.end(); }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      return res.end(fs.readFileSync(file));
    }
    if (p === '/api/aircraft') return json({ aircraft: store.aircraft(url.searchParams.getAll('popups'), url.searchParams.get('source')) });
    if (p === '/api/search') return json({ ids: store.search(url.searchParams.get('q') || '', url.searchParams.get('source')) });
    if (p === '/api/track') return json(store.track(url.searchParams.get('id'), Number(url.searchParams.get('since') || 0)));
    if (p === '/api/connections' && localOnly()) {
      const pipes = [...extraYaml.matchAll(/filepath:\s*'([^']*)'/g)].map((m) => ({ kind: 'Pipe', label: m[1],
        connected: false, last_error: `[Errno 2] No such file or directory: '${m[1]}'`, seconds_since_data: null, dropped: 0 }));
      return json({ connections: [{ kind: conn.kind, label: conn.label, connected: conn.connected, last_error: conn.last_error,
        seconds_since_data: conn.last === null ? null : (Date.now() - conn.last) / 1000, dropped: conn.dropped }, ...pipes] });
    }
    if (p === '/api/show-gui' && localOnly()) return json({ ok: false });
    if (p === '/api/log-settings' && localOnly()) {
      if (req.method === 'GET') return json(settings);
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => { const b = JSON.parse(body || '{}'); for (const k of Object.keys(settings)) if (k in b) settings[k] = !!b[k]; json(settings); });
      return undefined;
    }
    if (p === '/api/debug-log' && localOnly()) {
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
      return res.end(debugLines.length ? debugLines.join('\n') + '\n' : 'No debug.log file yet - enable "Save Log" first, then reload.');
    }
    if (p === '/api/traffic-log' && localOnly()) {
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
      return res.end('No traffic.log file yet - enable "Save Log" first, then reload.');
    }
    if (!res.headersSent) { res.writeHead(404); res.end(); }
    return undefined;
  });
  const upgraded = new Set();
  server.on('upgrade', (req, socket) => {
    upgraded.add(socket);
    socket.on('close', () => upgraded.delete(socket));
    let view = { source: '', popups: [] };
    let wake = null;
    const send = wsAccept(req, socket, (text) => {
      try { const m = JSON.parse(text); if (m && typeof m === 'object' && !Array.isArray(m)) { view = { source: m.source || '', popups: Array.isArray(m.popups) ? m.popups.map(String) : [] }; if (wake) wake(); } } catch (e) { /* ignored */ }
    });
    let open = true;
    socket.on('close', () => { open = false; if (wake) wake(); });
    socket.on('error', () => {});
    (async () => {
      while (open) {
        send(JSON.stringify({ aircraft: store.aircraft(view.popups, view.source) }));
        await new Promise((r) => { wake = r; setTimeout(r, 500); });
        wake = null;
      }
    })();
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      resolve({
        port: server.address().port,
        close: () => { stopped = true; if (client) client.destroy(); for (const u of upgraded) u.destroy(); server.closeAllConnections(); server.close(); },
      });
    });
  });
}

module.exports = { start };

if (require.main === module) {
  const peerPort = Number(process.argv[2] || 0);
  const staticDir = process.argv[3] || path.join(ROOT, 'build', 'app', 'static');
  start({ peerPort, staticDir, port: Number(process.argv[4] || 8001) }).then((s) => console.log(`dev server on 127.0.0.1:${s.port}`));
}
