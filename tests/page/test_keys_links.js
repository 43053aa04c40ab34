// The page's keys and its keyboard use (the help that ? opens, Tab kept inside an open dialog or the
// menu, Escape), and the links that reopen a view (its state in the address), against the real
// program.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, beforeEach, after } = require('node:test');
const { env, closeOpen, feedEvery, adsb } = require('./harness');
const { pageReady } = require('./page_steps');

// Two objects far apart, so that a fit to all traffic shows a wide view.
const FLEET = [
  { icao: 'b20001', call: 'KEYA', sq: '1000', lat: 47.0, lon: 8.0, alt: 5000, track: 0 },
  { icao: 'b20002', call: 'KEYB', sq: '2000', lat: 52.0, lon: 13.0, alt: 7000, track: 90 },
  { icao: 'b20003', call: 'KEYC', sq: '3000', lat: 47.1, lon: 8.1, alt: 9000, track: 180 },
];
const IDS = FLEET.map((f) => f.icao.toUpperCase());

let e;

async function bareMap() {
  await e.page.evaluate(() => {
    pageState.keyHelp.setOpen(false);
    pageState.menu.setOpen(false);
    pageState.trafficTable.setOpen(false);
    pageState.closeObjectPopups();
    pageState.closeResultPopup();
    pageState.map.setView([47.05, 8.05], 9, { animate: false });
    document.activeElement.blur();
  });
}

// The map's centre, its zoom and the centre's place in pixels of the world at that zoom.
const view = () =>
  e.page.evaluate(() => {
    const c = pageState.map.getCenter();
    const p = pageState.map.project(c);
    return { lat: c.lat, lng: c.lng, zoom: pageState.map.getZoom(), x: p.x, y: p.y };
  });

describe('the keys', () => {
  before(async () => {
    e = await env();
    const send = () => e.peer.send(...FLEET.map(adsb));
    send();
    feedEvery(send, 1000);
    await e.waitFor((ids) => ids.every((id) => !!pageState.aircraftMarkers[id]), IDS);
  });
  beforeEach(bareMap);
  after(closeOpen);

  // key, what it must change: read() before and after the key, and the change expected.
  const SWITCHES = [
    ['t', () => pageState.trafficTable.isOpen()],
    ['l', () => pageState.labels],
    ['r', () => pageState.rings],
    ['?', () => pageState.keyHelp.isOpen() && document.activeElement.closest('[role="dialog"]') !== null],
  ];
  for (const [key, read] of SWITCHES) {
    it(`${key} switches on, and again off`, async () => {
      assert.equal(await e.page.evaluate(read), false);
      await e.page.keyboard.press(key);
      assert.equal(await e.page.evaluate(read), true);
      await e.page.keyboard.press(key);
      assert.equal(await e.page.evaluate(read), false);
    });
  }

  it('+ and - zoom in and out, the arrows pan the way they point', async () => {
    const start = await view();
    await e.page.keyboard.press('+');
    assert.equal((await view()).zoom, start.zoom + 1);
    await e.page.keyboard.press('-');
    await e.page.keyboard.press('-');
    assert.equal((await view()).zoom, start.zoom - 1);
    // A step of 80 px the way the arrow points (to a pixel: the map keeps whole pixels).
    const MOVES = [
      ['ArrowRight', [80, 0]],
      ['ArrowLeft', [-80, 0]],
      ['ArrowUp', [0, -80]],
      ['ArrowDown', [0, 80]],
    ];
    for (const [key, [dx, dy]] of MOVES) {
      const before = await view();
      await e.page.keyboard.press(key);
      const after = await view();
      const moved = [after.x - before.x, after.y - before.y];
      assert.ok(Math.abs(moved[0] - dx) <= 1 && Math.abs(moved[1] - dy) <= 1, `${key}: moved ${moved}`);
    }
  });

  it('F fits the map to all traffic, far apart as it is', async () => {
    await e.page.keyboard.press('f');
    const shown = await e.page.evaluate((ids) => {
      const bounds = pageState.map.getBounds();
      return ids.map((id) => bounds.contains(pageState.aircraftMarkers[id].getLatLng()));
    }, IDS);
    assert.deepEqual(shown, [true, true, true]);
    // Both ends of the traffic, 5 degrees apart, so far wider than the view it started from.
    assert.ok((await view()).zoom < 9);
  });

  it('/ puts the cursor in the search field, without typing the slash', async () => {
    await e.page.keyboard.press('/');
    assert.deepEqual(await e.page.evaluate(() => [document.activeElement.id, document.activeElement.value]), ['popup-search-input', '']);
  });

  it('? lists every key in a dialog; Escape closes it and gives the focus back', async () => {
    await e.page.focus('#hamburger-menu-button');
    await e.page.keyboard.press('?');
    const help = await e.page.evaluate(() => {
      const dialog = document.querySelector('#key-help-modal [role="dialog"]');
      return {
        modal: dialog.getAttribute('aria-modal'),
        focusInside: dialog.contains(document.activeElement),
        keys: [...dialog.querySelectorAll('kbd')].map((k) => k.textContent),
      };
    });
    assert.deepEqual(help, {
      modal: 'true',
      focusInside: true,
      keys: ['T', 'L', 'R', 'H', 'F', '/', 'Esc', '+', '\u2212', '\u2190', '\u2192', '\u2191', '\u2193', '?'],
    });
    await e.page.keyboard.press('Escape');
    assert.deepEqual(await e.page.evaluate(() => [pageState.keyHelp.isOpen(), document.activeElement.id]), [false, 'hamburger-menu-button']);
  });

  it('no key acts while the user types in a text field', async () => {
    const state = () =>
      e.page.evaluate(() => ({
        table: pageState.trafficTable.isOpen(),
        labels: pageState.labels,
        rings: pageState.rings,
        help: pageState.keyHelp.isOpen(),
        zoom: pageState.map.getZoom(),
        centre: pageState.map.getCenter(),
      }));
    const before = await state();
    await e.page.focus('#popup-search-input');
    await e.page.keyboard.type('tlrf/+-?');
    await e.page.keyboard.press('ArrowLeft');
    assert.equal(await e.page.inputValue('#popup-search-input'), 'tlrf/+-?');
    assert.deepEqual(await state(), before);
    await e.page.fill('#popup-search-input', '');
    // The table's own filter: open the table first, then type there.
    await e.page.evaluate(() => pageState.trafficTable.setOpen(true));
    const withTable = await state();
    await e.page.focus('#traffic-table-filter');
    await e.page.keyboard.type('tlr?+');
    await e.page.keyboard.press('ArrowUp');
    assert.equal(await e.page.inputValue('#traffic-table-filter'), 'tlr?+');
    assert.deepEqual(await state(), { ...withTable, table: true });
    await e.page.fill('#traffic-table-filter', '');
  });

  it('Escape closes the open popups first, then the table', async () => {
    await e.page.evaluate((id) => pageState.trafficTable.setOpen(true) || pageState.openObjectPopup(id), IDS[0]);
    await e.page.keyboard.press('Escape');
    assert.deepEqual(await e.page.evaluate(() => [pageState.openPopupIds().length, pageState.trafficTable.isOpen()]), [0, true]);
    await e.page.keyboard.press('Escape');
    assert.equal(await e.page.evaluate(() => pageState.trafficTable.isOpen()), false);
  });
});

// Where the focus is: the element's id (or tag) and whether it lies in the menu panel.
function focusNow() {
  const a = document.activeElement;
  return { id: a.id || a.tagName, inMenu: !!a.closest('#hamburger-menu-panel'), outline: getComputedStyle(a).outlineStyle };
}

describe('the keyboard in the menu and the dialogs', () => {
  before(async () => {
    e = await env();
  });
  beforeEach(bareMap);
  after(closeOpen);

  it('Tab reaches the menu button with a visible focus, never the controls of the closed menu', async () => {
    const stops = [];
    for (let i = 0; i < 40; i++) {
      await e.page.keyboard.press('Tab');
      const at = await e.page.evaluate(focusNow);
      stops.push(at);
      if (at.id === 'hamburger-menu-button') break;
    }
    assert.equal(stops[stops.length - 1].id, 'hamburger-menu-button', JSON.stringify(stops));
    assert.notEqual(stops[stops.length - 1].outline, 'none');
    assert.deepEqual(stops.filter((s) => s.inMenu), []);
  });

  it('the open menu keeps Tab and Shift+Tab inside it; Escape closes it and the focus returns to its button', async () => {
    await e.page.focus('#hamburger-menu-button');
    await e.page.keyboard.press('Enter');
    assert.deepEqual(
      await e.page.evaluate(() => {
        const panel = document.getElementById('hamburger-menu-panel');
        return [pageState.menu.isOpen(), panel.getAttribute('role'), panel.getAttribute('aria-modal'), panel.contains(document.activeElement)];
      }),
      [true, 'dialog', 'true', true],
    );
    const seen = new Set();
    for (const key of [...Array(60).fill('Tab'), ...Array(20).fill('Shift+Tab')]) {
      await e.page.keyboard.press(key);
      const at = await e.page.evaluate(focusNow);
      assert.ok(at.inMenu, `${key} left the menu for ${at.id}`);
      seen.add(at.id);
    }
    // It went round: the close button, the type switches and the footer's buttons all had their turn.
    for (const id of ['hamburger-menu-close', 'cb1', 'cb5', 'night-view-choice', 'key-help-button']) assert.ok(seen.has(id), id + ' ' + [...seen]);
    await e.page.keyboard.press('Escape');
    assert.deepEqual(await e.page.evaluate(() => [pageState.menu.isOpen(), document.activeElement.id]), [false, 'hamburger-menu-button']);
    await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().right < 0);
    // Closed again, it is out of Tab's way again.
    for (let i = 0; i < 10; i++) {
      await e.page.keyboard.press('Tab');
      assert.equal((await e.page.evaluate(focusNow)).inMenu, false);
    }
  });

  it('a dialog opened from the menu keeps the focus; Escape closes the dialog alone, then the menu', async () => {
    await e.page.evaluate(() => pageState.menu.setOpen(true));
    await e.page.focus('#menu-section-footer .menu-btn');
    await e.page.keyboard.press('Enter'); // "About Tarvelo 2"
    const inDialog = () => e.page.evaluate(() => document.querySelector('#app-info-modal [role="dialog"]').contains(document.activeElement));
    assert.equal(await inDialog(), true);
    for (let i = 0; i < 5; i++) {
      await e.page.keyboard.press('Tab');
      assert.equal(await inDialog(), true);
    }
    await e.page.keyboard.press('Escape');
    assert.deepEqual(
      await e.page.evaluate(() => [getComputedStyle(document.getElementById('app-info-modal')).display, pageState.menu.isOpen(), document.activeElement.textContent]),
      ['none', true, 'About Tarvelo 2'],
    );
    await e.page.keyboard.press('Escape');
    assert.equal(await e.page.evaluate(() => pageState.menu.isOpen()), false);
  });
});

// The address's parameters as an object.
function params(url) {
  return Object.fromEntries(new URL(url).searchParams);
}

describe('links that reopen a view', () => {
  before(async () => {
    e = await env();
    const send = () => e.peer.send(...FLEET.map(adsb));
    send();
    feedEvery(send, 1000);
    await e.waitFor((ids) => ids.every((id) => !!pageState.aircraftMarkers[id]), IDS);
  });
  after(closeOpen);

  const readState = () =>
    e.page.evaluate(() => ({
      popups: pageState.openPopupIds(),
      types: ['adsb', 'flarm', 'uat', 'rid', 'groundstation'].filter((t) => !pageState.trafficFilter[t]),
      boxes: ['cb1', 'cb2', 'cb3', 'cb4', 'cb5'].map((id) => document.getElementById(id).checked),
      table: pageState.trafficTable.isOpen(),
      labels: pageState.labels,
      rings: pageState.rings,
      night: [pageState.night, document.documentElement.classList.contains('night')],
      osm: pageState.map.hasLayer(pageState.osmLayer) && !pageState.map.hasLayer(pageState.grayLayer),
    }));

  it('a link with parameters opens that view, and the object it selects once it appears, centred', async () => {
    // The object is not in the sky yet when the page opens: its popup waits for it.
    const late = { icao: 'b2000f', call: 'LATE', sq: '4000', lat: 48.5, lon: 9.5, alt: 3000, track: 0 };
    await e.page.goto(e.origin + '/?select=B2000F&hide=uat,rid&table=1&labels=1&rings=yes&night=1&base=osm&zoom=7', { waitUntil: 'domcontentloaded' });
    await pageReady(e);
    assert.equal(await e.page.evaluate(() => pageState.awaitedObject), 'B2000F');
    assert.deepEqual(await readState(), {
      popups: [],
      types: ['uat', 'rid'],
      boxes: [true, true, false, false, true],
      table: true,
      labels: true,
      rings: true,
      night: [true, true],
      osm: true,
    });
    // Until it appears, the address still names it.
    assert.equal(params(e.page.url()).select, 'B2000F');
    e.peer.send(adsb(late));
    await e.waitFor(() => pageState.openPopupIds().includes('B2000F'));
    const centre = await e.page.evaluate(() => pageState.map.getCenter());
    assert.ok(Math.abs(centre.lat - 48.5) < 1e-6 && Math.abs(centre.lng - 9.5) < 1e-6, JSON.stringify(centre));
    assert.equal(await e.page.evaluate(() => pageState.awaitedObject), null);
  });

  it('what the user changes is written back into the address, and that address reopens it', async () => {
    // From the view of the case before: change every part of it as a user does.
    await e.page.keyboard.press('Escape'); // the popup
    await e.page.keyboard.press('t'); // the table closes
    await e.page.keyboard.press('l'); // labels off
    await e.page.evaluate(() => pageState.menu.setOpen(true));
    await e.page.check('#cb3');
    await e.page.uncheck('#cb2');
    await e.page.click('.map-style-toggle'); // back to Gray
    await e.page.selectOption('#night-view-choice', 'off');
    await e.page.keyboard.press('Escape'); // the menu
    // The object stands a little north of the centre: its popup fits in view, so no pan moves the map.
    await e.page.evaluate((id) => {
      pageState.map.setView([46.9, 8.0], 8, { animate: false });
      pageState.openObjectPopup(id);
    }, IDS[2]);
    await e.waitFor(() => new URL(location.href).searchParams.get('select') === 'B20003');
    const written = params(e.page.url());
    assert.deepEqual(written, { lat: '46.90000', lon: '8.00000', zoom: '8', select: 'B20003', hide: 'flarm,rid', rings: '1' });

    // Reopened from that address, on a page that remembers another view.
    await e.page.evaluate(() => {
      pageState.map.setView([10, 10], 4, { animate: false });
      pageState.closeObjectPopups();
    });
    const link = e.origin + '/?' + new URLSearchParams(written).toString();
    await e.page.goto(link, { waitUntil: 'domcontentloaded' });
    await pageReady(e);
    await e.waitFor(() => pageState.openPopupIds().includes('B20003'));
    const state = await readState();
    assert.deepEqual(state, {
      popups: ['B20003'],
      types: ['flarm', 'rid'],
      boxes: [true, false, true, false, true],
      table: false,
      labels: false,
      rings: true,
      night: [false, false],
      osm: false,
    });
    // Selecting centres on the object.
    const at = await e.page.evaluate(() => [pageState.map.getCenter(), pageState.aircraftMarkers.B20003.getLatLng()]);
    assert.ok(Math.abs(at[0].lat - at[1].lat) < 1e-6 && Math.abs(at[0].lng - at[1].lng) < 1e-6, JSON.stringify(at));
  });

  it('closing the popup and switching everything back leaves only the place in the address', async () => {
    await e.page.evaluate(() => {
      pageState.closeObjectPopups();
      pageState.setSwitch('rings', false);
    });
    await e.page.evaluate(() => pageState.menu.setOpen(true));
    await e.page.check('#cb2');
    await e.page.check('#cb4');
    await e.waitFor(() => !new URL(location.href).searchParams.has('hide') && !new URL(location.href).searchParams.has('select'));
    assert.deepEqual(Object.keys(params(e.page.url())).sort(), ['lat', 'lon', 'zoom']);
  });
});
