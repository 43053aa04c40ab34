// Alerts end to end: a zone drawn in the rule editor of a real page, a drone from a real receiver
// flown into it, and the alert seen as a banner and a panel row on the page and as a line in the
// program's event log; the tone and its mute switch; the rule deleted again; more drones than a rule
// lists, counted in the panel.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, WAIT_MS, feedEvery } = require('./harness');

const ZONE_CENTRE = { lat: 47.0, lon: 8.0 };

// A Remote ID frame of a drone with its own serial number and MAC.
function droneLine(serial, mac, lat, lon) {
  return `#B4:${serial},1,2,${lat.toFixed(6)},${lon.toFixed(6)},50,100.5,110,90,5.5,-1,2,FIN87astrdge12k8,0,,,1,1700000000,-70,0,Survey,15,${mac},6,0`;
}

async function openMenu(e) {
  await e.page.click('.leaflet-control-custom:has-text("☰")');
  await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().left === 0);
}

// Where a position lies on the page.
async function pointOf(e, lat, lon) {
  return e.page.evaluate(([lat, lon]) => {
    const p = pageState.map.latLngToContainerPoint([lat, lon]);
    const box = pageState.map.getContainer().getBoundingClientRect();
    return { x: box.left + p.x, y: box.top + p.y };
  }, [lat, lon]);
}

const bannerFor = (e, object) =>
  e.page.evaluate((object) => {
    const el = [...document.querySelectorAll('#alert-banners .alert-banner')].find((b) => b.dataset.object === object);
    return el ? el.querySelector('.alert-banner-text').textContent : null;
  }, object);

async function waitForLog(e, text) {
  const deadline = Date.now() + WAIT_MS;
  while (!e.backend.output().includes(text)) {
    if (Date.now() > deadline) throw new Error('no log line "' + text + '" in:\n' + e.backend.output().slice(-2000));
    await new Promise((r) => setTimeout(r, 200));
  }
}

let e;
let feed = null;
let droneId;
// Posts a rule set from the page, as its editor does; the answer's status.
function postRules(e, rules) {
  return e.page.evaluate(async (body) => {
    const r = await fetch('/api/alert-rules', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body,
    });
    return r.status;
  }, JSON.stringify(rules));
}

describe('alerts on the map page', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it(
    'a circle drawn in the editor is saved as a drones rule and listed',
    async () => {
      // Rules left by an earlier run would fire on their own: start from none.
      const cleared = await postRules(e, { rules: [] });
      assert.equal(cleared, 200);
      await e.page.evaluate(([lat, lon]) => pageState.map.setView([lat, lon], 13, { animate: false }), [ZONE_CENTRE.lat, ZONE_CENTRE.lon]);
      await openMenu(e);
      await e.page.click('#alert-rule-editor-open');
      await e.waitFor(() => document.getElementById('alert-rule-editor').style.display === 'block');
      await e.page.fill('#alert-rule-name', 'Field');
      await e.page.click('#alert-rule-draw-circle');
      const centre = await pointOf(e, ZONE_CENTRE.lat, ZONE_CENTRE.lon);
      const edge = await pointOf(e, ZONE_CENTRE.lat + 0.01, ZONE_CENTRE.lon); // about 1.1 km north
      await e.page.mouse.click(centre.x, centre.y);
      await e.page.mouse.click(edge.x, edge.y);
      const zoneText = await e.page.textContent('#alert-rule-zone');
      assert.match(zoneText, /^Circle, radius \d+ m$/);
      assert.equal(await e.page.inputValue('#alert-rule-condition'), 'drones');
      await e.page.click('#alert-rule-save');
      await e.waitFor(() => document.getElementById('alert-rule-list').textContent.includes('Field'));
      const rules = await e.page.evaluate(async () => (await (await fetch('/api/alert-rules')).json()).rules);
      assert.equal(rules.length, 1);
      assert.equal(rules[0].name, 'Field');
      assert.deepEqual(rules[0].condition, { type: 'systems', systems: ['drone', 'operator'] });
      assert.equal(rules[0].zone.type, 'circle');
      assert.ok(Math.abs(rules[0].zone.lat - ZONE_CENTRE.lat) < 0.001, JSON.stringify(rules[0].zone));
      assert.ok(Math.abs(rules[0].zone.lon - ZONE_CENTRE.lon) < 0.001, JSON.stringify(rules[0].zone));
      assert.ok(rules[0].zone.radius > 1000 && rules[0].zone.radius < 1250, JSON.stringify(rules[0].zone));
      await e.page.click('#alert-rule-editor-close');
      await e.waitFor(() => document.getElementById('alerts-panel-rules').textContent === 'Rules: Field');
    },
  );
  it(
    'a drone flying into the zone raises one banner, a panel row, a tone and a log line',
    async () => {
      let lat = ZONE_CENTRE.lat - 0.05; // 5.5 km south
      e.peer.send(droneLine('1581F5FJC23', '60:60:1F:AA:BB:CC', lat, ZONE_CENTRE.lon));
      // The object is on the map, and no alert while it is outside.
      droneId = await e.page
        .waitForFunction(() => Object.keys(pageState.aircraftMarkers)[0], null, { timeout: WAIT_MS, polling: 100 })
        .then((h) => h.jsonValue());
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(await e.page.locator('#alert-banners .alert-banner').count(), 0);
      assert.ok(!e.backend.output().includes('Alert: Field'));
      const tonesBefore = await e.page.evaluate(() => pageState.alertTonesPlayed);

      // It flies north into the zone and hovers there.
      feed = feedEvery(() => {
        lat = Math.min(lat + 0.01, ZONE_CENTRE.lat);
        e.peer.send(droneLine('1581F5FJC23', '60:60:1F:AA:BB:CC', lat, ZONE_CENTRE.lon));
      }, 300);
      await e.waitFor((id) => [...document.querySelectorAll('.alert-banner')].some((b) => b.dataset.object === id), droneId);
      assert.equal(await bannerFor(e, droneId), `Alert: Field: ${droneId} (drone) entered the zone`);
      await waitForLog(e, `Alert: Field: ${droneId} entered the zone (drone at `);
      assert.equal(await e.page.evaluate(() => pageState.alertTonesPlayed), tonesBefore + 1);

      await e.page.click('#alerts-panel-head');
      const row = await e.page.evaluate(() => [...document.querySelectorAll('.alerts-panel-row td')].map((td) => td.textContent));
      assert.equal(row.length, 4);
      assert.match(row[0], /^\d\d:\d\d:\d\d$/);
      assert.deepEqual(row.slice(1), ['Field', droneId, 'active']);
      assert.match(await e.page.textContent('#alerts-panel-head'), /^Alerts \(1 active\)$/);

      // Hovering for a few seconds: still one alert, one banner, one log line.
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal(await e.page.locator('#alert-banners .alert-banner').count(), 1);
      const lines = e.backend.output().split('\n').filter((l) => l.includes('Alert: Field: '));
      assert.equal(lines.length, 1, lines.join('\n'));
    },
  );
  it(
    'the banner button centres the map on the drone',
    async () => {
      await e.page.evaluate(() => pageState.map.setView([40, 0], 8, { animate: false }));
      await e.page.click('.alert-banner .alert-banner-centre');
      await e.waitFor(() => pageState.map.getCenter().distanceTo([47.0, 8.0]) < 200);
      assert.ok(await e.page.evaluate(() => pageState.map.getZoom() >= 10));
    },
  );
  it(
    'muted, a second drone raises its banner without a tone',
    async () => {
      await openMenu(e);
      await e.page.check('#alert-sound-mute');
      await e.page.click('#hamburger-menu-close');
      const tones = await e.page.evaluate(() => pageState.alertTonesPlayed);
      e.peer.send(droneLine('99TESTDRONE7', '60:60:1F:00:00:07', ZONE_CENTRE.lat + 0.002, ZONE_CENTRE.lon));
      await e.waitFor(() => document.querySelectorAll('#alert-banners .alert-banner').length === 2);
      assert.equal(await e.page.evaluate(() => pageState.alertTonesPlayed), tones);
      assert.equal(await e.page.evaluate(() => localStorage.getItem('alertSoundMuted')), '1');
    },
  );
  it(
    'deleting the rule in the editor ends its alerts',
    async () => {
      clearInterval(feed);
      feed = null;
      await openMenu(e);
      await e.page.click('#alert-rule-editor-open');
      await e.waitFor(() => document.getElementById('alert-rule-list').textContent.includes('Field'));
      await e.page.click('.alert-rule-row .alert-rule-delete');
      await e.waitFor(() => document.getElementById('alert-rule-list').textContent === 'No rules yet.');
      await e.waitFor(() => document.querySelectorAll('#alert-banners .alert-banner').length === 0);
      await waitForLog(e, `Alert ended: Field: ${droneId} (the rule was changed or removed)`);
    },
  );
  it(
    'more drones in a zone than a rule lists: the panel counts the others',
    async () => {
      const status = await postRules(e, {
        rules: [
          {
            name: 'Crowd',
            zone: { type: 'circle', lat: 47.0, lon: 8.0, radius: 5000 },
            condition: { type: 'systems', systems: ['drone'] },
          },
        ],
      });
      assert.equal(status, 200);
      const hex = (n) => n.toString(16).padStart(2, '0').toUpperCase();
      for (let i = 0; i < 105; i++) {
        const serial = 'CROWD' + String(i).padStart(6, '0');
        e.peer.send(droneLine(serial, `60:60:1F:10:${hex(i >> 8)}:${hex(i & 255)}`, 47.0 + i * 1e-4, 8.0));
      }
      await e.waitFor(() => document.getElementById('alerts-panel-head').textContent === 'Alerts (105 active)');
      assert.equal(await e.page.textContent('#alerts-panel-more'), '5 more active, counted but not listed');
      const rows = await e.page.evaluate(() =>
        [...document.querySelectorAll('.alerts-panel-row')].filter((tr) => tr.textContent.includes('Crowd')).length,
      );
      assert.equal(rows, 100);
      await waitForLog(e, 'Alert: Crowd: more than 100 objects meet the rule at once; the others are counted, not listed');
      const cleared = await postRules(e, { rules: [] });
      assert.equal(cleared, 200);
      await e.waitFor(() => document.getElementById('alerts-panel-head').textContent === 'Alerts (0 active)');
      await e.waitFor(() => document.getElementById('alerts-panel-more').style.display === 'none');
    },
  );
});
