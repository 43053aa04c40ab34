// An MQTT broker that speaks MQTT over WebSocket, for the source tests: node ws_broker.mjs PORT
// Listens on 127.0.0.1 only and prints "ready" once it accepts connections.
import http from 'node:http';
import { Aedes } from 'aedes';
import { WebSocketServer, createWebSocketStream } from 'ws';

const port = Number(process.argv[2]);
const broker = await Aedes.createBroker();
const server = http.createServer();
const wss = new WebSocketServer({ server });
wss.on('connection', (ws) => broker.handle(createWebSocketStream(ws)));
server.listen(port, '127.0.0.1', () => console.log('ready'));
const stop = () => server.close(() => broker.close(() => process.exit(0)));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
