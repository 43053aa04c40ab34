// Recordings of received lines made here, as the program's recorder writes them (ARRIVAL, tab,
// SOURCE, tab, LINE): aircraft that fly straight lines at known speeds, so that a reader of the
// history can tell where each one was at any time.
'use strict';
const fs = require('fs');

const SOURCE = 'TCP 127.0.0.1:30003';

// Aircraft `a` of a fleet: its id and where it is at fraction f (0..1) of the recording.
function fleetPlane(a) {
  const icao = (0x4d0000 + a).toString(16);
  return {
    icao,
    id: icao.toUpperCase(),
    call: 'HIS' + String(a).padStart(4, '0'),
    at: (f) => ({ lat: 46 + (a % 40) * 0.05 + 0.5 * f, lon: 6.5 + Math.floor(a / 40) * 0.05 + 0.8 * f, altFt: 5000 + (a % 7) * 4000 }),
  };
}

function adsbLine(plane, f) {
  const p = plane.at(f);
  return `#A:${plane.icao},0,${plane.call},1000,${p.lat.toFixed(5)},${p.lon.toFixed(5)},${p.altFt},45.0,420,0,,,,,${p.altFt + 100},3,00`;
}

// Writes `lines` lines of `aircraft` aircraft, evenly over start..end (Unix seconds), the fleet
// in turn; returns the fleet.
function writeRecording(file, { aircraft, start, end, lines }) {
  const fleet = Array.from({ length: aircraft }, (_, a) => fleetPlane(a));
  const fd = fs.openSync(file, 'w');
  const spacing = (end - start) / lines;
  let chunk = [];
  for (let i = 0; i < lines; i++) {
    const t = start + i * spacing;
    const plane = fleet[i % aircraft];
    chunk.push(`${t.toFixed(6)}\t${SOURCE}\t${adsbLine(plane, (t - start) / (end - start))}\n`);
    if (chunk.length >= 20000) {
      fs.writeSync(fd, chunk.join(''));
      chunk = [];
    }
  }
  if (chunk.length) fs.writeSync(fd, chunk.join(''));
  fs.closeSync(fd);
  return fleet;
}

module.exports = { writeRecording, fleetPlane };
