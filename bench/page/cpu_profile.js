// Chromium's CPU profile of a page through the DevTools protocol, printed as self time per
// function (and per native entry such as "(program)" or "(garbage collector)"), the largest first.
'use strict';
const path = require('path');

async function startProfile(cdp) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
}

// Times are divided by `per` (runs, seconds) to print them per run.
async function printProfile(cdp, per, unit = 'ms') {
  const { profile } = await cdp.send('Profiler.stop');
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const f = byId.get(profile.samples[i]).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url ? path.basename(f.url) + ':' + (f.lineNumber + 1) : ''}`;
    self.set(key, (self.get(key) || 0) + (profile.timeDeltas[i] || 0));
  }
  const rows = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 20);
  for (const [key, us] of rows) console.log(`  ${(us / 1000 / per).toFixed(2).padStart(8)} ${unit}  ${key}`);
}

module.exports = { startProfile, printProfile };
