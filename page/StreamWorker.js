// The live stream read off the page's main thread. A station network sends some megabytes of
// JSON twice a second; reading that text and parsing it took most of the main thread's time.
// A worker owns the socket, reads each update (the compact binary stream it asks for, or JSON
// where a server sends that) and hands on only what changed: typed arrays of
// the objects that are new or moved, turned, changed icon or source match, the ids of those that
// left, and the popup text the server sent for the objects whose popup is open.
//
// This is the worker's module; StreamWorkerSocket.js starts it and stands in for the socket.

function streamWorkerMain() {
  let socket = null;
  let conn = 0;
  let query = ''; // the page's source filter, lower case
  // Object state by slot; a slot is an object's number for as long as it stays.
  let slotOf = new Map();
  let ids = [];
  let free = [];
  let seen = new Uint32Array(0);
  let lat = new Float64Array(0);
  let lon = new Float64Array(0);
  let track = new Float64Array(0);
  let icon = new Int32Array(0);
  let match = new Uint8Array(0);
  let changedAt = new Uint32Array(0);
  let generation = 0;
  const iconNumbers = new Map();
  let iconsSent = 0;
  const iconNames = [];

  function forget() {
    slotOf = new Map();
    ids = [];
    free = [];
    seen = new Uint32Array(0);
    lat = new Float64Array(0);
    lon = new Float64Array(0);
    track = new Float64Array(0);
    icon = new Int32Array(0);
    match = new Uint8Array(0);
    changedAt = new Uint32Array(0);
    generation = 0;
    iconsSent = 0; // the page starts its mirror afresh with each socket
    compact.stream = -1;
    compact.strings = [];
    compact.ids = [];
  }

  function grow(n) {
    if (n <= seen.length) return;
    const size = Math.max(n, 2 * seen.length, 256);
    const more = (Kind, old) => {
      const a = new Kind(size);
      a.set(old);
      return a;
    };
    seen = more(Uint32Array, seen);
    lat = more(Float64Array, lat);
    lon = more(Float64Array, lon);
    track = more(Float64Array, track);
    icon = more(Int32Array, icon);
    match = more(Uint8Array, match);
    changedAt = more(Uint32Array, changedAt);
  }

  function iconNumber(name) {
    let n = iconNumbers.get(name);
    if (n === undefined) {
      n = iconNames.length;
      iconNames.push(name);
      iconNumbers.set(name, n);
    }
    return n;
  }

  // Numbers within the map's range; anything else is no position.
  function isPlaceable(a, b) {
    return typeof a === 'number' && typeof b === 'number' && Number.isFinite(a) && Number.isFinite(b) && Math.abs(a) <= 90 && Math.abs(b) <= 180;
  }

  // The frame being read: what changed since the last update went out.
  let pass = null;

  function beginPass() {
    generation++;
    pass = { start: performance.now(), added: [], changed: [], popups: [], removed: [], listed: 0 };
  }

  // One object as the server lists it now.
  function see(id, entryLat, entryLon, t, iconName, source, popup) {
    let slot = slotOf.get(id);
    const isNew = slot === undefined;
    if (isNew) {
      slot = free.length > 0 ? free.pop() : ids.length;
      grow(slot + 1);
      slotOf.set(id, slot);
      ids[slot] = id;
      pass.added.push(slot, id);
    }
    const n = iconNumber(iconName);
    const m = query === '' || String(source || '').toLowerCase().includes(query) ? 1 : 0;
    if (isNew || lat[slot] !== entryLat || lon[slot] !== entryLon || track[slot] !== t || icon[slot] !== n || match[slot] !== m) {
      lat[slot] = entryLat;
      lon[slot] = entryLon;
      track[slot] = t;
      icon[slot] = n;
      match[slot] = m;
      // An id listed twice counts once, with its last entry.
      if (changedAt[slot] !== generation) {
        changedAt[slot] = generation;
        pass.changed.push(slot);
      }
    }
    seen[slot] = generation;
    if (typeof popup === 'string' && popup !== '') pass.popups.push(slot, popup);
    return slot;
  }

  function drop(slot) {
    pass.removed.push(slot);
    slotOf.delete(ids[slot]);
    ids[slot] = undefined;
    free.push(slot);
  }

  // Every object the frame did not list has left.
  function dropUnseen() {
    for (let slot = 0; slot < ids.length; slot++) if (ids[slot] !== undefined && seen[slot] !== generation) drop(slot);
  }

  function endPass() {
    const { added, changed, popups, removed, listed } = pass;
    const out = {
      conn,
      count: slotOf.size,
      listed, // objects the server's view lists before its bounds cut them
      form: pass.form, // 'compact' or 'json' (for measurements)
      icons: iconNames.slice(iconsSent),
      added,
      removed: Int32Array.from(removed),
      changed: Int32Array.from(changed),
      lat: new Float64Array(changed.length),
      lon: new Float64Array(changed.length),
      track: new Float64Array(changed.length),
      icon: new Int32Array(changed.length),
      match: new Uint8Array(changed.length),
      popups,
      took: 0, // ms the worker spent on it (for measurements)
    };
    iconsSent = iconNames.length;
    for (let i = 0; i < changed.length; i++) {
      const slot = changed[i];
      out.lat[i] = lat[slot];
      out.lon[i] = lon[slot];
      out.track[i] = track[slot];
      out.icon[i] = icon[slot];
      out.match[i] = match[slot];
    }
    out.took = performance.now() - pass.start;
    pass = null;
    const buffers = [out.removed, out.changed, out.lat, out.lon, out.track, out.icon, out.match].map((a) => a.buffer);
    self.postMessage({ type: 'update', conn, update: out }, buffers);
  }

  function update(text) {
    const data = JSON.parse(text);
    const list = data && data.aircraft;
    // A reply without the list is a failure, not an empty sky: keep what is drawn.
    if (!Array.isArray(list)) throw new Error('update without an aircraft list');
    beginPass();
    pass.listed = list.length;
    pass.form = 'json';
    for (const entry of list) {
      if (!entry || !isPlaceable(entry.lat, entry.lon)) continue;
      see(String(entry.unique_id), entry.lat, entry.lon, Number(entry.track) || 0, entry.icon, entry.source, entry.popup);
    }
    dropUnseen();
    endPass();
  }

  // The compact stream (web/compact_stream.h on the server): binary frames, a keyframe with every
  // object and then frames with only what changed. Its objects are kept here by the server's
  // slots, mapped onto this worker's own slots, so that a keyframe of another view (the map moved)
  // changes only what differs from what is drawn.
  const compact = {
    stream: -1,
    sequence: 0,
    strings: [],
    ids: [],
    lat: [], // steps of 1e-7 degrees
    lon: [],
    track: [], // steps of 1/100 degree
    latValue: [], // the numbers themselves
    lonValue: [],
    trackValue: [],
    icon: [],
    source: [], // string index + 1, 0 for none
    mine: [], // this worker's slot
  };
  let rematch = false; // the source filter changed: every object's match is counted again

  function decodeFrame(buffer) {
    const bytes = new Uint8Array(buffer);
    let at = 0;
    const text = new TextDecoder();
    const varint = () => {
      let v = 0;
      let scale = 1;
      for (;;) {
        if (at >= bytes.length) throw new Error('frame cut short');
        const b = bytes[at++];
        v += (b & 0x7f) * scale;
        if (b < 0x80) return v;
        scale *= 128;
      }
    };
    const signed = () => {
      const z = varint();
      return z % 2 === 0 ? z / 2 : -(z + 1) / 2;
    };
    const view = new DataView(buffer);
    // A figure after its slot's last steps: the steps, or the number itself where they miss it.
    const figure = (steps, last) => {
      const d = signed();
      const odd = d % 2 !== 0;
      steps[slot] = last + (odd ? d - 1 : d) / 2;
      if (!odd) return steps[slot] / (steps === c.track ? 100 : 1e7);
      if (at + 8 > bytes.length) throw new Error('frame cut short');
      const v = view.getFloat64(at, true);
      at += 8;
      return v;
    };
    const string = () => {
      const n = varint();
      if (at + n > bytes.length) throw new Error('frame cut short');
      const s = text.decode(bytes.subarray(at, at + n));
      at += n;
      return s;
    };
    const c = compact;
    const kind = bytes[at++];
    const stream = varint();
    const sequence = varint();
    const listed = varint();
    if (kind === 2 && (stream !== c.stream || sequence !== c.sequence + 1)) throw new Error('change frame out of order');
    if (kind !== 1 && kind !== 2) throw new Error('unknown frame kind ' + kind);
    const keyframe = kind === 1;
    if (keyframe) {
      c.stream = stream;
      c.strings = [];
      c.ids = [];
    }
    c.sequence = sequence;
    const first = varint();
    if (first !== c.strings.length) throw new Error('string table out of order');
    for (let n = varint(); n > 0; n--) c.strings.push(string());

    beginPass();
    pass.listed = listed;
    pass.form = 'compact';
    let slot = -1;
    for (let n = varint(); n > 0; n--) {
      slot += varint() + 1;
      if (c.ids[slot] === undefined) throw new Error('removed slot ' + slot + ' is empty');
      c.ids[slot] = undefined;
      drop(c.mine[slot]);
    }
    const touched = new Set();
    slot = -1;
    for (let n = varint(); n > 0; n--) {
      slot += varint() + 1;
      const flags = bytes[at++];
      if (flags & 1) {
        c.ids[slot] = string();
        c.latValue[slot] = figure(c.lat, 0);
        c.lonValue[slot] = figure(c.lon, 0);
        c.trackValue[slot] = figure(c.track, 0);
        c.icon[slot] = varint();
        c.source[slot] = varint();
      } else {
        if (c.ids[slot] === undefined) throw new Error('changed slot ' + slot + ' is empty');
        if (flags & 2) {
          c.latValue[slot] = figure(c.lat, c.lat[slot]);
          c.lonValue[slot] = figure(c.lon, c.lon[slot]);
        }
        if (flags & 4) c.trackValue[slot] = figure(c.track, c.track[slot]);
        if (flags & 8) c.icon[slot] = varint();
        if (flags & 16) c.source[slot] = varint();
      }
      const popup = flags & 32 ? string() : undefined;
      c.mine[slot] = seeCompact(slot, popup);
      touched.add(slot);
    }
    if (at !== bytes.length) throw new Error('frame longer than its objects');
    if (rematch && !keyframe) {
      for (let s = 0; s < c.ids.length; s++) if (c.ids[s] !== undefined && !touched.has(s)) seeCompact(s, undefined);
    }
    rematch = false;
    if (keyframe) dropUnseen();
    endPass();
  }

  function seeCompact(slot, popup) {
    const c = compact;
    const source = c.source[slot] === 0 ? null : c.strings[c.source[slot] - 1];
    return see(c.ids[slot], c.latValue[slot], c.lonValue[slot], c.trackValue[slot], c.strings[c.icon[slot]], source, popup);
  }

  function connect(url, n) {
    if (socket !== null) {
      const old = socket;
      socket = null;
      old.onopen = old.onmessage = old.onclose = old.onerror = null;
      old.close();
    }
    conn = n;
    forget();
    let ws;
    try {
      // This worker reads the compact stream; the page's own fallback reads the JSON one.
      const u = new URL(url);
      u.searchParams.set('encoding', 'compact');
      ws = new WebSocket(u.href);
      ws.binaryType = 'arraybuffer';
    } catch (err) {
      self.postMessage({ type: 'error', conn: n, message: String(err) });
      self.postMessage({ type: 'close', conn: n });
      return;
    }
    socket = ws;
    ws.onopen = () => self.postMessage({ type: 'open', conn: n });
    ws.onmessage = (event) => {
      if (ws !== socket) return;
      if (typeof event.data === 'string') {
        try {
          update(event.data);
        } catch (err) {
          self.postMessage({ type: 'message', conn: n, error: String(err) });
        }
        return;
      }
      try {
        decodeFrame(event.data);
      } catch (err) {
        // What is drawn no longer follows the server's frames: a new socket starts from a keyframe.
        pass = null;
        self.postMessage({ type: 'message', conn: n, error: String(err) });
        ws.close();
      }
    };
    ws.onerror = () => self.postMessage({ type: 'error', conn: n, message: 'socket error' });
    ws.onclose = () => {
      if (ws === socket) socket = null;
      self.postMessage({ type: 'close', conn: n });
    };
  }

  self.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'connect') return connect(m.url, m.conn);
    if (m.conn !== conn || socket === null) return;
    if (m.type === 'close') return socket.close();
    if (m.type === 'send') {
      // The view message names the source filter the page applies to what it shows.
      try {
        const view = JSON.parse(m.text);
        if (view && typeof view.source === 'string' && view.source.toLowerCase() !== query) {
          query = view.source.toLowerCase();
          rematch = true;
        }
      } catch (err) {
        // not a view message; sent as it is
      }
      if (socket.readyState === WebSocket.OPEN) socket.send(m.text);
    }
  };
}

streamWorkerMain();
