// Floods the program with unique ADS-B addresses over one TCP connection and prints how many
// objects it holds, how many it refused and its resident size: the memory at the store's bound.
//   node bench/e2e/store_bound_flood.js [LINES] [PROGRAM]
'use strict';
const net = require('node:net');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const lines = Number(process.argv[2] || 1000000);
const program = process.argv[3] || path.join(__dirname, '../../build/app/TARVELO_V2');
const webPort = 18000 + Math.floor(Math.random() * 1000);

const residentMiB = (pid) => {
  const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Math.round(Number(m[1]) / 1024);
};
const getJson = async (route) => (await fetch(`http://127.0.0.1:${webPort}${route}`)).json();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const server = net.createServer(async (socket) => {
  const text = [];
  for (let i = 0; i < lines; i++) {
    const lat = (40 + (i % 1000) * 0.01).toFixed(4);
    const lon = (5 + Math.floor(i / 1000) * 0.01).toFixed(4);
    text.push(`#A:${i.toString(16).padStart(6, '0')},0,T${i},,${lat},${lon},10000,90,300,0,,,,,,3,00\n`);
  }
  socket.on('error', () => {}); // the program may close a connection it reconnects
  socket.end(text.join(''));
});
server.listen(0, '127.0.0.1', async () => {
  const args = ['127.0.0.1', String(server.address().port), '--no-gui', '--port', String(webPort), '--start-sources'];
  const child = spawn(program, args, { stdio: 'ignore' });
  // Wait until the program has taken every line: the refused count and the objects stop changing.
  let last = '';
  for (let i = 0; i < 120; i++) {
    await sleep(1000);
    let c, a;
    try {
      c = await getJson('/api/connections');
      a = await getJson('/api/aircraft');
    } catch {
      continue;
    }
    const now = `${a.aircraft.length} ${c.refused_objects}`;
    if (now === last && a.aircraft.length > 0) {
      console.log(`lines sent ${lines}, objects held ${a.aircraft.length}, refused ${c.refused_objects}, ` +
        `resident ${residentMiB(child.pid)} MiB`);
      break;
    }
    last = now;
  }
  child.kill('SIGTERM');
  server.close();
});
