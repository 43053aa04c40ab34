// Who each aircraft is, from the program's aircraft database (--aircraft-db): the traffic table's
// callsign cell and the popup say the registration (and type, model, operator), in a real browser.
'use strict';
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, feedEvery, adsb, clickIcon } = require('./harness');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelo-aircraft-db-'));
const database = path.join(dir, 'aircraft.csv');
fs.writeFileSync(database, "'icao24','registration','typecode','model','operator'\n'd0a001','D-ABCD','A320','A320-214','Test Air'\n");

describe('the aircraft database on the page', () => {
  let e;
  before(async () => {
    e = await env({ args: ['--aircraft-db', database] });
    if (e.unavailable) return;
    feedEvery(
      () =>
        e.peer.send(
          adsb({ icao: 'd0a001', call: 'TST1', lat: 46.0, lon: 7.0, alt: 30000, track: 90 }),
          adsb({ icao: 'd0a002', call: 'TST2', lat: 46.2, lon: 7.3, alt: 20000, track: 180 }),
        ),
      500,
    );
    await e.waitFor(() => Object.keys(pageState.aircraftMarkers).length === 2);
  });
  after(async () => {
    await closeOpen();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('the table shows the registration and type beside the callsign of a known aircraft only', async (t) => {
    if (e.unavailable) return t.skip(e.unavailable);
    await e.page.click('#map', { position: { x: 5, y: 790 } });
    await e.page.keyboard.press('t');
    await e.waitFor(() => /TST1 · D-ABCD · A320/.test(document.getElementById('traffic-table-body').textContent));
    const text = await e.page.evaluate(() => document.getElementById('traffic-table-body').textContent);
    assert.match(text, /TST2(?! ·)/);
    await e.page.keyboard.press('t');
  });

  it('the popup of a known aircraft ends with who it is', async (t) => {
    if (e.unavailable) return t.skip(e.unavailable);
    await e.page.evaluate(clickIcon, 'D0A001');
    await e.waitFor(() => /Registration: D-ABCD/.test(document.querySelector('.leaflet-popup-content')?.textContent || ''));
    const popup = await e.page.evaluate(() => document.querySelector('.leaflet-popup-content').textContent);
    assert.match(popup, /Callsign: TST1/);
    assert.match(popup, /Type: A320/);
    assert.match(popup, /Operator: Test Air/);
  });
});
