// The page on a phone (a 390 x 844 touch screen), in the night view, and to assistive technology
// (axe-core's serious and critical findings), against the real program.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, beforeEach, after } = require('node:test');
const { env, closeOpen, feedEvery, adsb } = require('./harness');
const { seriousAxeFindings, pageReady } = require('./page_steps');

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 };
const FINGER_PX = 44;

const FLEET = [
  { icao: 'c10001', call: 'PHNA', sq: '1000', lat: 50.0, lon: 8.0, alt: 3000, track: 0 },
  { icao: 'c10002', call: 'PHNB', sq: '2000', lat: 50.3, lon: 8.5, alt: 9000, track: 90 },
  { icao: 'c10003', call: 'PHNC', sq: '3000', lat: 49.8, lon: 8.3, alt: 20000, track: 180 },
];
const IDS = FLEET.map((f) => f.icao.toUpperCase());

async function withTraffic(e) {
  const send = () => e.peer.send(...FLEET.map(adsb));
  send();
  feedEvery(send, 1000);
  await e.waitFor((ids) => ids.every((id) => !!pageState.aircraftMarkers[id]), IDS);
}

// The controls a finger meets in view, each with its box: a checkbox or radio button counts by
// the label around it, which takes the tap. Links inside the attribution's sentence are text.
function tapTargets(scope) {
  const root = scope ? document.querySelector(scope) : document;
  const selector = 'button, a[href], input, select, textarea, [role="button"], [tabindex="0"], [role="columnheader"]';
  const out = [];
  for (const el of root.querySelectorAll(selector)) {
    if (el.closest('.leaflet-control-attribution') || el.closest('[inert]')) continue;
    let target = el;
    if (el.matches('input[type="checkbox"], input[type="radio"]') && el.closest('label')) target = el.closest('label');
    const box = target.getBoundingClientRect();
    const style = getComputedStyle(target);
    if (box.width === 0 || box.height === 0 || style.visibility === 'hidden') continue;
    if (box.bottom <= 0 || box.top >= innerHeight || box.right <= 0 || box.left >= innerWidth) continue;
    out.push({ what: el.id || el.className || el.tagName + ':' + (el.textContent || '').slice(0, 20), width: box.width, height: box.height });
  }
  return out;
}

function tooSmall(targets) {
  return targets.filter((t) => t.width < 44 || t.height < 44).map((t) => `${t.what} ${Math.round(t.width)}x${Math.round(t.height)}`);
}

let e;

// Each case starts from the bare map, whatever the one before left open.
async function bareMap() {
  await e.page.evaluate(() => {
    pageState.menu.setOpen(false);
    pageState.trafficTable.setOpen(false);
    pageState.closeObjectPopups();
  });
}

describe('the page on a phone', () => {
  before(async () => {
    e = await env({ device: PHONE });
    await withTraffic(e);
  });
  beforeEach(bareMap);
  after(closeOpen);

  it('lets the user zoom the page: the viewport does not forbid it', async () => {
    const viewport = await e.page.getAttribute('meta[name="viewport"]', 'content');
    assert.match(viewport, /width=device-width/);
    assert.doesNotMatch(viewport, /maximum-scale|user-scalable\s*=\s*(no|0)/);
  });

  it('opens the menu and the table as full-width panels over the map; the table does not scroll sideways', async () => {
    await e.page.tap('#hamburger-menu-button');
    await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().left === 0);
    const menu = await e.page.evaluate(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().width);
    assert.equal(menu, 390);
    await e.page.tap('#traffic-table-button');
    await e.page.tap('#hamburger-menu-close');
    await e.waitFor(() => document.getElementById('traffic-table-count').textContent === '3 shown, 0 not shown');
    // Slid in all the way.
    await e.waitFor(() => document.getElementById('traffic-table-panel').getBoundingClientRect().left === 0);
    const table = await e.page.evaluate(() => {
      const body = document.getElementById('traffic-table-body');
      const row = document.querySelector('#traffic-table-body .traffic-table-row:not([style*="none"])');
      return {
        panel: document.getElementById('traffic-table-panel').getBoundingClientRect().width,
        scrollsSideways: body.scrollWidth > body.clientWidth,
        pageScrollsSideways: document.documentElement.scrollWidth > innerWidth,
        // The map keeps the whole screen; the panel lies over it.
        mapWidth: document.getElementById('map').getBoundingClientRect().width,
        rowHeight: row.getBoundingClientRect().height,
        rowRightEdge: row.getBoundingClientRect().right,
      };
    });
    assert.deepEqual(table, { panel: 390, scrollsSideways: false, pageScrollsSideways: false, mapWidth: 390, rowHeight: 44, rowRightEdge: 390 });
    await e.page.tap('#traffic-table-close');
    assert.equal(await e.page.evaluate(() => pageState.trafficTable.isOpen()), false);
  });

  it('gives every control, menu row, table row and the popup close a finger-sized target', async () => {
    const onMap = await e.page.evaluate(tapTargets, '#map');
    // Zoom in and out, the menu button, the search field and its button, the alerts heading.
    assert.ok(onMap.length >= 5, JSON.stringify(onMap));
    assert.deepEqual(tooSmall(onMap), []);

    await e.page.tap('#hamburger-menu-button');
    await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().left === 0);
    const inMenu = await e.page.evaluate(tapTargets, '#hamburger-menu-panel');
    assert.ok(inMenu.length >= 10, JSON.stringify(inMenu));
    assert.deepEqual(tooSmall(inMenu), []);
    await e.page.tap('#hamburger-menu-close');

    await e.page.evaluate(() => pageState.trafficTable.setOpen(true));
    await e.waitFor(() => document.querySelectorAll('#traffic-table-body .traffic-table-row:not([style*="none"])').length === 3);
    await e.waitFor(() => document.getElementById('traffic-table-panel').getBoundingClientRect().left === 0);
    const inTable = await e.page.evaluate(tapTargets, '#traffic-table-panel');
    // The filter, the close button, five headings and three rows.
    assert.ok(inTable.length >= 10, JSON.stringify(inTable));
    assert.deepEqual(tooSmall(inTable), []);
    await e.page.evaluate(() => pageState.trafficTable.setOpen(false));

    await e.page.evaluate((id) => pageState.openObjectPopup(id), IDS[0]);
    await e.waitFor(() => !!document.querySelector('.leaflet-popup-close-button'));
    // Its close button and the three links to its track.
    await e.waitFor(() => document.querySelectorAll('.leaflet-popup .export-link').length === 3);
    const close = await e.page.evaluate(tapTargets, '.leaflet-popup');
    assert.equal(close.length, 4);
    assert.deepEqual(tooSmall(close), []);
  });

  it('keeps an open popup within the screen', async () => {
    await e.page.evaluate((id) => pageState.openObjectPopup(id), IDS[0]);
    await e.waitFor((id) => {
      const p = pageState.aircraftPopups[id];
      return p && p.isOpen() && p.getContent() !== 'Loading...';
    }, IDS[0]);
    const box = await e.page.evaluate(() => {
      const r = document.querySelector('.leaflet-popup-content-wrapper').getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    });
    assert.ok(box.left >= 0 && box.right <= 390 && box.top >= 0 && box.bottom <= 844, JSON.stringify(box));
    await e.page.evaluate(() => pageState.closeObjectPopups());
  });

  it('opens a marker by a tap beside its icon, within a finger; a mouse click there and a tap farther off miss it', async () => {
    const id = IDS[1];
    await e.waitPainted(id);
    // Zoomed in far, so no other icon is near; the point lies a little outside the icon's square.
    const spot = await e.page.evaluate(async ([id, finger]) => {
      const m = pageState.aircraftMarkers[id];
      pageState.map.setView(m.getLatLng(), 14, { animate: false });
      pageState.markerLayer.redraw();
      await pageState.markerLayer.painted();
      const half = pageModules.iconSize(m.iconName) / 2;
      const p = pageState.map.latLngToContainerPoint(m.getLatLng());
      const box = pageState.map.getContainer().getBoundingClientRect();
      return { x: box.left + p.x + half + finger / 2 - 4, y: box.top + p.y, far: box.left + p.x + half + finger * 1.5 };
    }, [id, FINGER_PX]);
    const isOpen = (id) => e.page.evaluate((id) => !!pageState.aircraftPopups[id] && pageState.aircraftPopups[id].isOpen(), id);
    // Each press ends in a click; once the page has counted it, the marker layer has had it too.
    await e.page.evaluate(() => {
      window.clicksSeen = 0;
      document.addEventListener('click', () => window.clicksSeen++, true);
    });

    await e.page.mouse.click(spot.x, spot.y);
    await e.waitFor(() => window.clicksSeen === 1);
    assert.equal(await isOpen(id), false, 'a mouse pointer is precise: beside the icon is not on it');
    await e.page.touchscreen.tap(spot.far, spot.y);
    await e.waitFor(() => window.clicksSeen === 2);
    assert.equal(await isOpen(id), false, 'a tap well beyond a finger hits nothing');
    await e.page.touchscreen.tap(spot.x, spot.y);
    await e.waitFor(() => window.clicksSeen === 3);
    assert.equal(await isOpen(id), true, 'a tap within a finger of the icon opens its popup');
    await e.page.evaluate(() => pageState.closeObjectPopups());
  });
});

// Colours as [r, g, b, alpha] from a computed colour.
function colourOf([selector, property]) {
  const el = document.querySelector(selector);
  const m = getComputedStyle(el)[property].match(/[\d.]+/g).map(Number);
  return m.length === 3 ? [...m, 1] : m;
}

const DARK_SURFACES = [
  ['#hamburger-menu-panel', 'the menu'],
  ['#traffic-table-panel', 'the table'],
  ['.traffic-table-head', 'the table head'],
  ['.leaflet-popup-content-wrapper', 'a popup'],
  ['#popup-search-box', 'the search box'],
  ['#alerts-panel', 'the alerts panel'],
  ['body', 'the page'],
];

// Relative luminance of an sRGB colour (0 black, 1 white).
function luminance([r, g, b]) {
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

async function surfaces(page) {
  await page.evaluate(() => pageState.trafficTable.setOpen(true));
  const out = {};
  for (const [selector, name] of DARK_SURFACES) {
    let background = await page.evaluate(colourOf, [selector, 'backgroundColor']);
    // Nothing painted: the browser's white shows through.
    if (background[3] === 0) background = [255, 255, 255, 1];
    const text = await page.evaluate(colourOf, [selector, 'color']);
    out[name] = { background: luminance(background), text: luminance(text) };
  }
  await page.evaluate(() => pageState.trafficTable.setOpen(false));
  return out;
}

function allDark(found) {
  return Object.entries(found).filter(([, c]) => !(c.background < 0.05 && c.text > 0.6)).map(([n]) => n);
}
function allLight(found) {
  return Object.entries(found).filter(([, c]) => !(c.background > 0.8 && c.text < 0.2)).map(([n]) => n);
}

describe('the night view', () => {
  before(async () => {
    e = await env({ device: { colorScheme: 'dark' } });
    await withTraffic(e);
    await e.page.evaluate((id) => pageState.openObjectPopup(id), IDS[0]);
  });
  after(closeOpen);

  it('follows a dark preference of the system: page, menu, table, popup and controls dark with light text', async () => {
    assert.deepEqual(await e.page.evaluate(() => [pageState.night, document.documentElement.classList.contains('night')]), [true, true]);
    assert.deepEqual(allDark(await surfaces(e.page)), []);
  });

  it('is switched in the menu over the system preference, and the choice survives a reload', async () => {
    await e.page.evaluate(() => pageState.menu.setOpen(true));
    await e.page.selectOption('#night-view-choice', 'off');
    assert.deepEqual(await e.page.evaluate(() => [pageState.night, document.documentElement.classList.contains('night')]), [false, false]);
    await e.page.reload({ waitUntil: 'domcontentloaded' });
    await pageReady(e);
    assert.equal(await e.page.evaluate(() => pageState.night), false);
    assert.equal(await e.page.inputValue('#night-view-choice'), 'off');
    await e.waitFor((id) => !!pageState.aircraftMarkers[id], IDS[0]);
    await e.page.evaluate((id) => pageState.openObjectPopup(id), IDS[0]);
    assert.deepEqual(allLight(await surfaces(e.page)), []);

    // "On" holds when the system turns light; "as the system" follows it again.
    await e.page.evaluate(() => pageState.menu.setOpen(true));
    await e.page.selectOption('#night-view-choice', 'on');
    await e.page.emulateMedia({ colorScheme: 'light' });
    assert.equal(await e.page.evaluate(() => pageState.night), true);
    await e.page.reload({ waitUntil: 'domcontentloaded' });
    await pageReady(e);
    assert.equal(await e.page.evaluate(() => pageState.night), true);
    await e.page.evaluate(() => pageState.menu.setOpen(true));
    await e.page.selectOption('#night-view-choice', 'system');
    assert.equal(await e.page.evaluate(() => pageState.night), false);
    await e.page.emulateMedia({ colorScheme: 'dark' });
    await e.waitFor(() => pageState.night === true && document.documentElement.classList.contains('night'));
    await e.page.reload({ waitUntil: 'domcontentloaded' });
    await pageReady(e);
    assert.equal(await e.page.evaluate(() => pageState.night), true);
  });

  it('keeps every text readable: axe finds no contrast or other serious fault at night', async () => {
    await e.waitFor((id) => !!pageState.aircraftMarkers[id], IDS[0]);
    assert.deepEqual(await fourStates(e), { map: [], menu: [], table: [], popup: [] });
  });
});

// axe's serious and critical findings on the map, the open menu, the open table and an open popup.
async function fourStates(e) {
  const found = {};
  // A closed popup fades out and the closed menu slides away: half-gone text is nothing to judge.
  const settled = () =>
    e.waitFor(() => !document.querySelector('.leaflet-popup') && document.getElementById('hamburger-menu-panel').getBoundingClientRect().right < 0);
  await e.page.evaluate(() => {
    pageState.menu.setOpen(false);
    pageState.trafficTable.setOpen(false);
    pageState.closeObjectPopups();
  });
  await settled();
  found.map = await seriousAxeFindings(e.page);
  await e.page.evaluate(() => pageState.menu.setOpen(true));
  await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().left === 0);
  found.menu = await seriousAxeFindings(e.page);
  await e.page.evaluate(() => pageState.menu.setOpen(false));
  await settled();
  await e.page.evaluate(() => pageState.trafficTable.setOpen(true));
  await e.waitFor(() => document.querySelectorAll('#traffic-table-body .traffic-table-row:not([style*="none"])').length > 0);
  found.table = await seriousAxeFindings(e.page);
  await e.page.evaluate(() => pageState.trafficTable.setOpen(false));
  const id = await e.page.evaluate(() => Object.keys(pageState.aircraftMarkers)[0]);
  await e.page.evaluate((id) => {
    pageState.map.setView(pageState.aircraftMarkers[id].getLatLng(), 9, { animate: false });
    pageState.openObjectPopup(id);
  }, id);
  // Filled in and faded in: half-faded text is no contrast to judge.
  await e.waitFor(
    (id) => pageState.aircraftPopups[id].getContent() !== 'Loading...' && getComputedStyle(document.querySelector('.leaflet-popup')).opacity === '1',
    id,
  );
  found.popup = await seriousAxeFindings(e.page);
  await e.page.evaluate(() => pageState.closeObjectPopups());
  return found;
}

describe('the page to assistive technology', () => {
  before(async () => {
    e = await env();
    await withTraffic(e);
  });
  after(closeOpen);

  it('has no serious or critical axe finding on the map, the open menu, the open table and an open popup', async () => {
    assert.deepEqual(await fourStates(e), { map: [], menu: [], table: [], popup: [] });
  });

  it('gives the table the roles of a table: a row of column headings and rows of cells', async () => {
    await e.page.evaluate(() => pageState.trafficTable.setOpen(true));
    await e.waitFor(() => document.querySelectorAll('#traffic-table-body .traffic-table-row:not([style*="none"])').length === 3);
    const snapshot = await e.page.locator('#traffic-table-body').ariaSnapshot();
    assert.match(snapshot, /^- table "Traffic"/);
    assert.match(snapshot, /- row "System ID Callsign Alt \[ft\]/);
    assert.match(snapshot, /- columnheader "Callsign"/);
    for (const f of FLEET) assert.match(snapshot, new RegExp('- cell "' + f.call + '"'));
    await e.page.evaluate(() => pageState.trafficTable.setOpen(false));
  });
});
