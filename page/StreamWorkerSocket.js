// The page's side of the stream worker (StreamWorker.js), which reads the live socket off the
// page's main thread. To the page a StreamWorkerSocket looks like the WebSocket it replaces
// (readyState, send, close, onopen, onmessage, onclose, onerror); its messages carry `update`
// instead of `data`.

// One worker reads every socket of the page in turn; null where the browser runs no workers.
export const streamWorkerHub = {
  worker: null,
  failed: false,
  sockets: new Map(), // conn -> StreamWorkerSocket
  next: 0,

  start() {
    if (this.worker || this.failed) return this.worker;
    if (typeof Worker !== 'function') {
      this.failed = true;
      return null;
    }
    try {
      this.worker = new Worker(new URL('./StreamWorker.js', import.meta.url), { type: 'module' });
    } catch (err) {
      console.error('Stream worker:', err);
      this.failed = true;
      return null;
    }
    this.worker.onmessage = (e) => {
      const socket = this.sockets.get(e.data.conn);
      if (socket) socket.received(e.data);
    };
    // A worker that gives out closes its socket; the page then reads the stream itself.
    this.worker.onerror = (e) => {
      console.error('Stream worker:', e.message);
      this.failed = true;
      this.worker.terminate();
      this.worker = null;
      const sockets = [...this.sockets.values()];
      this.sockets.clear();
      for (const s of sockets) s.received({ type: 'close' });
    };
    return this.worker;
  },
};

export class StreamWorkerSocket {
  // A socket read by the stream worker, or null where there is none.
  static open(url) {
    const worker = streamWorkerHub.start();
    if (!worker) return null;
    return new StreamWorkerSocket(worker, url);
  }

  constructor(worker, url) {
    this.worker = worker;
    this.conn = ++streamWorkerHub.next;
    this.readyState = WebSocket.CONNECTING;
    this.onopen = null;
    this.onmessage = null;
    this.onclose = null;
    this.onerror = null;
    streamWorkerHub.sockets.set(this.conn, this);
    worker.postMessage({ type: 'connect', url, conn: this.conn });
  }

  send(text) {
    if (this.readyState !== WebSocket.OPEN) throw new Error('the socket is not open');
    this.worker.postMessage({ type: 'send', conn: this.conn, text });
  }

  close() {
    if (this.readyState === WebSocket.CLOSED || this.readyState === WebSocket.CLOSING) return;
    this.readyState = WebSocket.CLOSING;
    this.worker.postMessage({ type: 'close', conn: this.conn });
  }

  received(m) {
    if (m.type === 'open') {
      this.readyState = WebSocket.OPEN;
      if (this.onopen) this.onopen();
    } else if (m.type === 'update' || m.type === 'message') {
      if (this.onmessage) this.onmessage(m);
    } else if (m.type === 'error') {
      if (this.onerror) this.onerror(m);
    } else if (m.type === 'close') {
      if (this.readyState === WebSocket.CLOSED) return;
      this.readyState = WebSocket.CLOSED;
      streamWorkerHub.sockets.delete(this.conn);
      if (this.onclose) this.onclose();
    }
  }
}
