// The live stream read off the page's main thread. A station network sends some megabytes of
// JSON twice a second; reading that text and parsing it took most of the main thread's time.
// A worker owns the socket, parses each update and hands on only what changed: typed arrays of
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

  function update(text) {
    const start = performance.now();
    const data = JSON.parse(text);
    const list = data && data.aircraft;
    // A reply without the list is a failure, not an empty sky: keep what is drawn.
    if (!Array.isArray(list)) throw new Error('update without an aircraft list');
    generation++;
    const added = []; // slot, id, ...
    const changed = [];
    const popups = []; // slot, text, ...
    for (const entry of list) {
      if (!entry || !isPlaceable(entry.lat, entry.lon)) continue;
      const id = String(entry.unique_id);
      let slot = slotOf.get(id);
      const isNew = slot === undefined;
      if (isNew) {
        slot = free.length > 0 ? free.pop() : ids.length;
        grow(slot + 1);
        slotOf.set(id, slot);
        ids[slot] = id;
        added.push(slot, id);
      }
      const t = Number(entry.track) || 0;
      const n = iconNumber(entry.icon);
      const m = query === '' || String(entry.source || '').toLowerCase().includes(query) ? 1 : 0;
      if (isNew || lat[slot] !== entry.lat || lon[slot] !== entry.lon || track[slot] !== t || icon[slot] !== n || match[slot] !== m) {
        lat[slot] = entry.lat;
        lon[slot] = entry.lon;
        track[slot] = t;
        icon[slot] = n;
        match[slot] = m;
        // An id listed twice counts once, with its last entry.
        if (changedAt[slot] !== generation) {
          changedAt[slot] = generation;
          changed.push(slot);
        }
      }
      seen[slot] = generation;
      if (typeof entry.popup === 'string' && entry.popup !== '') popups.push(slot, entry.popup);
    }
    const removed = [];
    for (let slot = 0; slot < ids.length; slot++) {
      if (ids[slot] === undefined || seen[slot] === generation) continue;
      removed.push(slot);
      slotOf.delete(ids[slot]);
      ids[slot] = undefined;
      free.push(slot);
    }
    const out = {
      conn,
      count: slotOf.size,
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
    out.took = performance.now() - start;
    const buffers = [out.removed, out.changed, out.lat, out.lon, out.track, out.icon, out.match].map((a) => a.buffer);
    self.postMessage({ type: 'update', conn, update: out }, buffers);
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
      ws = new WebSocket(url);
    } catch (err) {
      self.postMessage({ type: 'error', conn: n, message: String(err) });
      self.postMessage({ type: 'close', conn: n });
      return;
    }
    socket = ws;
    ws.onopen = () => self.postMessage({ type: 'open', conn: n });
    ws.onmessage = (event) => {
      if (ws !== socket) return;
      try {
        update(event.data);
      } catch (err) {
        self.postMessage({ type: 'message', conn: n, error: String(err) });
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
        if (view && typeof view.source === 'string') query = view.source.toLowerCase();
      } catch (err) {
        // not a view message; sent as it is
      }
      if (socket.readyState === WebSocket.OPEN) socket.send(m.text);
    }
  };
}

streamWorkerMain();
