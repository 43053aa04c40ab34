// An MQTT broker that speaks MQTT over WebSocket, for the source tests: node ws_broker.mjs PORT
// Listens on 127.0.0.1 only and prints "ready" once it accepts connections.
import http from 'node:http';
import { Duplex } from 'node:stream';
import createBroker from 'aedes';
import { WebSocketServer } from 'ws';

// aedes writes a packet in several pieces (fixed header, length, body). A stream that sent each
// piece as its own WebSocket frame would split every packet across frames, which the brokers
// receivers meet (mosquitto and the like) never do and the MQTT client library does not always
// reassemble. The pieces written in one turn of the event loop go out as one frame.
function packetStream(ws) {
  let pending = [];
  const flush = () => {
    if (pending.length === 0) return;
    const frame = Buffer.concat(pending);
    pending = [];
    if (ws.readyState === ws.OPEN) ws.send(frame);
  };
  const stream = new Duplex({
    read() {},
    write(chunk, encoding, done) {
      if (pending.length === 0) process.nextTick(flush);
      pending.push(chunk);
      done();
    },
    final(done) {
      flush();
      ws.close();
      done();
    },
    destroy(err, done) {
      ws.terminate();
      done(err);
    },
  });
  ws.on('message', (data) => stream.push(data));
  ws.on('close', () => stream.push(null));
  ws.on('error', (err) => stream.destroy(err));
  return stream;
}

const port = Number(process.argv[2]);
const broker = createBroker();
const server = http.createServer();
const wss = new WebSocketServer({ server });
wss.on('connection', (ws) => broker.handle(packetStream(ws)));
server.listen(port, '127.0.0.1', () => console.log('ready'));
const stop = () => server.close(() => broker.close(() => process.exit(0)));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
