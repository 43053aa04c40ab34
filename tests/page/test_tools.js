// Menu shell, base-layer switch, search, "Close popups" and the distance tool.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, adsb, iconCentre, clickIcon, feedEvery } = require('./harness');
const { haversineKm, openMenu, closeMenu } = require('./page_steps');

async function markerCentre(e, id) {
  return e.page.evaluate(iconCentre, id);
}

// Strongly red pixels painted around a marker's icon: its glow (the icons themselves hold no red).
async function glowPixels(id) {
  const m = pageState.aircraftMarkers[id];
  pageState.markerLayer.redraw();
  await pageState.markerLayer.painted();
  const ratio = window.devicePixelRatio || 1;
  const p = pageState.map.latLngToContainerPoint(m.getLatLng());
  const box = Math.round(pageModules.iconSize(m.iconName) * 1.8 * ratio);
  const copy = document.createElement('canvas');
  copy.width = box;
  copy.height = box;
  copy.getContext('2d').drawImage(pageState.markerLayer.canvas, Math.round(p.x * ratio - box / 2), Math.round(p.y * ratio - box / 2), box, box, 0, 0, box, box);
  const px = copy.getContext('2d').getImageData(0, 0, box, box).data;
  let red = 0;
  for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 60 && px[i] > 150 && px[i + 1] < 60 && px[i + 2] < 60) red++;
  return red;
}
const tooltipText = (e) =>
  e.page.evaluate(() => [...document.querySelectorAll('.distance-tooltip')].map((t) => t.textContent));

const FLEET = [
  { icao: 'e00001', call: 'SRCHA', lat: 45.0, lon: 6.0, track: 0, ecat: 1 },
  { icao: 'e00002', call: 'SRCHB', lat: 45.2, lon: 6.4, track: 0, ecat: 1 },
  { icao: 'e00003', call: 'SRCHC', lat: 45.4, lon: 6.8, track: 0, ecat: 1 },
  { icao: 'e00004', call: 'OTHER', lat: 44.8, lon: 6.9, track: 0, ecat: 1 },
];

let e;
let feed;
describe('the menu, search and distance tools', () => {
  before(async () => {
    e = await env();
  });
  after(closeOpen);

  it(
    'the menu shell: sections in order, overlays stacked, opened by the button and closed by the backdrop',
    async () => {
      const send = () => e.peer.send(...FLEET.map(adsb));
      send();
      feed = feedEvery(send, 3000);
      const shell = await e.page.evaluate(() => {
        const panel = document.getElementById('hamburger-menu-panel');
        const backdrop = document.getElementById('hamburger-menu-backdrop');
        const stray = document.createElement('div');
        stray.id = 'stray-control';
        pageState.mountInMenu('no-such-section', stray);
        return {
          titles: [...panel.querySelectorAll('.menu-section-label')].map((t) => t.textContent),
          mounts: [...panel.querySelectorAll('.menu-section-body')].map((m) => m.id),
          z: [getComputedStyle(backdrop).zIndex, getComputedStyle(panel).zIndex],
          width: panel.getBoundingClientRect().width,
          hidden: panel.getBoundingClientRect().right <= 0 && getComputedStyle(backdrop).display === 'none',
          stray: !!document.getElementById('stray-control'),
          tools: [...document.getElementById('menu-section-tools').children].map((c) => c.textContent.trim()),
          footer: [...document.getElementById('menu-section-footer').children].map((c) => c.textContent.trim()),
        };
      });
      assert.deepEqual(shell.titles, ['Map type', 'Traffic filters', 'Display', 'Tools', 'Connection']);
      assert.deepEqual(shell.mounts, [
        'menu-section-maptype', 'menu-section-filters', 'menu-section-display', 'menu-section-tools',
        'menu-section-connection', 'menu-section-footer',
      ]);
      assert.deepEqual(shell.z, ['9998', '9999']);
      assert.equal(shell.width, 300);
      assert.ok(shell.hidden);
      assert.equal(shell.stray, false);
      assert.deepEqual(shell.tools, [
        'Measure Distance', 'Dynamic measure (click markers)', 'Close popups', 'Export the objects: GeoJSON KML CSV', 'History', 'Alert rules',
      ]);
      assert.deepEqual(shell.footer, ['About Tarvelo 2', 'Quit App', 'Keys (?)']);
      await openMenu(e);
      await e.page.mouse.click(1100, 400); // on the backdrop, right of the panel
      await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().right < 0);
      // A narrow screen gets the menu from edge to edge.
      await e.page.setViewportSize({ width: 320, height: 600 });
      assert.equal(await e.page.evaluate(() => document.getElementById('hamburger-menu-panel').offsetWidth), 320);
      await e.page.setViewportSize({ width: 1200, height: 800 });
    },
  );
  it(
    'the base-layer switch exchanges Gray and OSM',
    async () => {
      await openMenu(e);
      const before = await e.page.evaluate(() => [pageState.map.hasLayer(pageState.grayLayer), pageState.map.hasLayer(pageState.osmLayer)]);
      assert.deepEqual(before, [true, false]);
      await e.page.click('.map-style-slider');
      assert.deepEqual(await e.page.evaluate(() => [pageState.map.hasLayer(pageState.grayLayer), pageState.map.hasLayer(pageState.osmLayer), document.getElementById('map-style-checkbox').checked]), [false, true, true]);
      await e.page.click('.map-style-slider');
      assert.deepEqual(await e.page.evaluate(() => [pageState.map.hasLayer(pageState.grayLayer), pageState.map.hasLayer(pageState.osmLayer)]), [true, false]);
      await closeMenu(e);
    },
  );
  it(
    'search finds three matches, centres on each, and wraps both ways',
    async () => {
      await e.waitFor(() => Object.keys(pageState.aircraftMarkers).length === 4);
      await e.page.fill('#popup-search-input', '  srch ');
      await e.page.press('#popup-search-input', 'Enter');
      await e.waitFor(() => document.getElementById('popup-search-result').textContent === 'Match 1 of 3');
      const first = await e.page.evaluate(() => ({
        id: pageState.searchPopupId,
        matches: pageState.searchMatches.slice().sort(),
        zoom: pageState.map.getZoom(),
        nav: document.getElementById('popup-search-navigation').style.display,
        open: pageState.searchPopup.isOpen(),
      }));
      assert.deepEqual(first.matches, ['E00001', 'E00002', 'E00003']);
      assert.equal(first.zoom, 10);
      assert.notEqual(first.nav, 'none');
      assert.ok(first.open);
      await e.waitFor(() => /SRCH/.test(pageState.searchPopup.getContent()));
      for (let i = 0; i < 3; i++) await e.page.click('#popup-search-next');
      assert.equal(await e.page.textContent('#popup-search-result'), 'Match 1 of 3');
      assert.equal(await e.page.evaluate(() => pageState.searchPopupId), first.id);
      await e.page.click('#popup-search-prev');
      assert.equal(await e.page.textContent('#popup-search-result'), 'Match 3 of 3');
      await e.page.evaluate(() => pageState.map.setZoom(14, { animate: false }));
      await e.page.click('#popup-search-prev');
      assert.equal(await e.page.textContent('#popup-search-result'), 'Match 2 of 3');
      assert.equal(await e.page.evaluate(() => pageState.map.getZoom()), 14);
      const centred = await e.page.evaluate(() => pageState.map.getCenter().distanceTo(pageState.aircraftMarkers[pageState.searchPopupId].getLatLng()));
      assert.ok(centred < 50, 'the map centres on the match');
    },
  );
  it(
    '"Close popups" closes object popups and leaves the search result open',
    async () => {
      await e.waitPainted('E00004');
      await e.page.evaluate(clickIcon, 'E00004');
      await e.waitFor(() => pageState.openPopupIds().includes('E00004'));
      // The object popup auto-closed the search result (its autoClose); open it again.
      await e.page.click('#popup-search-next');
      await e.waitFor(() => pageState.searchPopup.isOpen() && pageState.aircraftPopups['E00004'].isOpen());
      await openMenu(e);
      await e.page.click('text=Close popups');
      const after = await e.page.evaluate(() => ({ objects: Object.keys(pageState.aircraftPopups), search: pageState.searchPopup.isOpen() }));
      assert.deepEqual(after, { objects: [], search: true });
      await closeMenu(e);
    },
  );
  it(
    'blank search text and matches only in hidden types',
    async () => {
      const searches = [];
      const listener = (r) => {
        if (r.url().includes('/api/search')) searches.push(r.url());
      };
      e.page.on('request', listener);
      await e.page.fill('#popup-search-input', '   ');
      await e.page.click('#popup-search-button');
      assert.equal(await e.page.textContent('#popup-search-result'), 'Enter search text.');
      assert.deepEqual(searches, []);
      assert.equal(await e.page.evaluate(() => [pageState.searchIndex, pageState.searchMatches.length, pageState.searchPopup].join()), '-1,0,');
      e.page.off('request', listener);
      await openMenu(e);
      await e.page.uncheck('#cb1');
      await e.waitFor(() => Object.keys(pageState.aircraftMarkers).length === 0);
      await closeMenu(e);
      await e.page.fill('#popup-search-input', 'SRCHB');
      await e.page.click('#popup-search-button');
      await e.waitFor(() => document.getElementById('popup-search-result').textContent === 'No matching aircraft.');
      assert.equal(await e.page.evaluate(() => document.getElementById('popup-search-navigation').style.display), 'none');
      await openMenu(e);
      await e.page.check('#cb1');
      await closeMenu(e);
      await e.waitFor(() => Object.keys(pageState.aircraftMarkers).length === 4);
    },
  );
  it(
    'static distance: two map clicks give a red line and the great-circle distance in km',
    async () => {
      await e.page.evaluate(() => pageState.map.setView([45.2, 6.4], 8, { animate: false }));
      await openMenu(e);
      await e.page.click('text=Measure Distance');
      assert.equal(e.dialogs.at(-1), 'Measure mode ON: click two map points');
      await closeMenu(e);
      const a = { x: 200, y: 200 };
      const b = { x: 350, y: 650 };
      await e.page.mouse.click(a.x, a.y);
      await e.waitFor(() => document.querySelectorAll('path.leaflet-interactive').length > 0);
      await e.page.mouse.click(b.x, b.y);
      await e.waitFor(() => document.querySelectorAll('.distance-tooltip').length === 1);
      const ll = await e.page.evaluate(([a, b]) => [pageState.map.containerPointToLatLng([a.x, a.y]), pageState.map.containerPointToLatLng([b.x, b.y])], [a, b]);
      const want = haversineKm(ll[0], ll[1]).toFixed(2) + ' km';
      assert.deepEqual(await tooltipText(e), [want]);
      assert.equal(await e.page.evaluate(() => pageState.measuring), false);
      // The red circles go a second later; line and label stay.
      await e.waitFor(() => document.querySelectorAll('path.leaflet-interactive').length === 1);
      assert.equal(await e.page.evaluate(() => document.querySelector('path.leaflet-interactive').getAttribute('stroke')), 'red');
      // A click on the map now measures nothing.
      await e.page.mouse.click(250, 500);
      assert.equal((await tooltipText(e)).length, 1);
    },
  );
  it(
    'static distance: the same place twice reads 0.00 km and a marker click is not a point',
    async () => {
      await openMenu(e);
      await e.page.click('text=Measure Distance');
      await closeMenu(e);
      await e.waitFor(() => document.querySelectorAll('.distance-tooltip').length === 0);
      const m = await markerCentre(e, 'E00004');
      await e.page.mouse.click(m.x, m.y);
      await e.waitFor(() => !!pageState.aircraftPopups['E00004'] && pageState.aircraftPopups['E00004'].isOpen());
      assert.equal(await e.page.evaluate(() => pageState.measuring), true);
      await e.page.evaluate(() => pageState.closeObjectPopups());
      await e.page.mouse.click(300, 600);
      await e.page.waitForTimeout(400); // two clicks, not one double click
      await e.page.mouse.click(300, 600);
      await e.waitFor(() => document.querySelectorAll('.distance-tooltip').length === 1);
      assert.deepEqual(await tooltipText(e), ['0.00 km']);
    },
  );
  it(
    'dynamic distance: two pinned markers, the label follows them as they move',
    async () => {
      clearInterval(feed);
      await openMenu(e);
      const alerts = e.dialogs.length;
      await e.page.check('#measure-mode-toggle');
      assert.equal(e.dialogs.length, alerts, 'the mode switch shows no alert');
      assert.equal(await e.page.evaluate(() => pageState.measureMode), 'dynamic');
      await e.waitFor(() => document.querySelectorAll('.distance-tooltip').length === 0); // fades out
      await e.page.click('text=Measure Distance');
      assert.equal(e.dialogs.at(-1), 'Measure mode ON: click two markers');
      await closeMenu(e);
      for (const id of ['E00001', 'E00003']) {
        const m = await markerCentre(e, id);
        await e.page.mouse.click(m.x, m.y);
      }
      await e.waitFor(() => document.querySelectorAll('.distance-tooltip').length === 1);
      const pinned = await e.page.evaluate(`(async () => ({
        popups: Object.keys(pageState.aircraftPopups),
        glow: ['E00001', 'E00003'].map((id) => pageState.aircraftMarkers[id].glow),
        red: await Promise.all(['E00001', 'E00003', 'E00002'].map(${glowPixels})),
        measuring: pageState.measuring,
      }))()`);
      assert.ok(pinned.red[0] > 20 && pinned.red[1] > 20, 'the pinned icons glow red: ' + pinned.red);
      assert.equal(pinned.red[2], 0, 'an icon not pinned does not glow');
      delete pinned.red;
      assert.deepEqual(pinned, { popups: [], glow: [true, true], measuring: false });
      assert.deepEqual(await tooltipText(e), [haversineKm({ lat: 45.0, lng: 6.0 }, { lat: 45.4, lng: 6.8 }).toFixed(2) + ' km']);
      e.peer.send(adsb({ ...FLEET[2], lat: 46.4, lon: 6.8 }));
      const moved = haversineKm({ lat: 45.0, lng: 6.0 }, { lat: 46.4, lng: 6.8 }).toFixed(2) + ' km';
      await e.waitFor((t) => document.querySelector('.distance-tooltip').textContent === t, moved);
      await openMenu(e);
      await e.page.uncheck('#measure-mode-toggle');
      await e.waitFor(() => document.querySelectorAll('.distance-tooltip').length === 0);
      const reset = await e.page.evaluate(`(async () => ({
        labels: document.querySelectorAll('.distance-tooltip').length,
        glow: Object.values(pageState.aircraftMarkers).filter((m) => m.glow).length + (await (${glowPixels})('E00001')),
        mode: pageState.measureMode,
      }))()`);
      assert.deepEqual(reset, { labels: 0, glow: 0, mode: 'static' });
      assert.deepEqual(e.pageErrors, []);
      await e.close();
    },
  );
});
