// Child processes of the whole-program tests, and waiting for what they do.
'use strict';
const path = require('path');
const { spawn } = require('child_process');
const { closeAtEnd, WAIT_MS } = require('../page/harness');

let started = 0;

// A child process whose output is kept, stopped with SIGTERM (SIGKILL after 5 s) at the end. Each
// keeps its state in a folder of its own: the default one is shared by every program of the build.
// A cross-built program runs through the user-mode emulator that TARVELO_EMULATOR names.
function startProcess(name, bin, args, cwd) {
  const emulator = process.env.TARVELO_EMULATOR;
  if (emulator) [bin, args] = [emulator, [bin, ...args]];
  const env = Object.assign({}, process.env, { HOME: cwd, STATE_DIRECTORY: path.join(cwd, `state-${++started}`) });
  const child = spawn(bin, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], env });
  const p = { name, child, output: '', exited: false, exitCode: null };
  child.stdout.on('data', (d) => (p.output += d));
  child.stderr.on('data', (d) => (p.output += d));
  child.on('error', (err) => {
    p.output += String(err);
    p.exited = true;
  });
  child.on('exit', (code, signal) => {
    p.exited = true;
    p.exitCode = code === null ? signal : code;
  });
  p.close = () =>
    new Promise((resolve) => {
      if (p.exited) return resolve();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      child.on('exit', () => {
        clearTimeout(timer);
        resolve();
      });
      child.kill('SIGTERM');
    });
  return closeAtEnd(p);
}

async function until(what, fn, timeout = WAIT_MS) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await fn();
    if (last.done) return last.value;
    if (Date.now() > deadline) throw new Error(`${what} within ${timeout} ms; last seen: ${last.seen}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

module.exports = { startProcess, until };
