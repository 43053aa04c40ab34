// The basemap without internet: with no tile server answering (the harness aborts every request off
// the loopback), the offline land and borders show by themselves with a notice; the map style
// switch chooses them, and they follow the night view.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { env, closeOpen, httpGet } = require('./harness');
const { openMenu, closeMenu, screenshotColours, hexColour, nearColour } = require('./page_steps');

// Places well inside land and well out at sea around the western Alps, in view at zoom 6.
const LAND = [
  [46.8, 8.2], // central Switzerland
  [47.0, 2.5], // central France
  [45.0, 10.5], // the Po plain
];
const WATER = [
  [41.5, 7.0], // Ligurian Sea
  [39.0, 6.0], // between the Balearics and Sardinia
];

let e;
let colours;
describe('the offline basemap', () => {
  before(async () => {
    e = await env();
    colours = await e.page.evaluate(async () => (await import('/page/OfflineBaseMap.js')).OFFLINE_COLOURS);
  });
  after(closeOpen);

  it(
    'stands in by itself under tiles that cannot load, says so in one line, and draws land and water apart',
    async () => {
      await e.page.evaluate(() => pageState.map.setView([44.0, 6.5], 6, { animate: false }));
      await e.waitFor(() => pageState.offlineFallback && pageState.baseLayers.offline.ready());
      const state = await e.page.evaluate(() => {
        const notice = document.getElementById('basemap-notice');
        const box = notice ? notice.getBoundingClientRect() : null;
        return {
          baseLayer: pageState.baseLayer,
          grayStillAsked: pageState.map.hasLayer(pageState.grayLayer),
          offlineOn: pageState.map.hasLayer(pageState.baseLayers.offline),
          notice: notice ? notice.textContent : null,
          inAttribution: !!(notice && notice.closest('.leaflet-control-attribution')),
          oneLine: box ? box.height < 20 && box.width > 0 : false,
        };
      });
      assert.deepEqual(state, {
        baseLayer: 'gray',
        grayStillAsked: true,
        offlineOn: true,
        notice: 'Map tiles not loading: offline map shown',
        inAttribution: true,
        oneLine: true,
      });
      const [land, water] = [await screenshotColours(e, LAND), await screenshotColours(e, WATER)];
      for (const c of land) assert.ok(nearColour(c, hexColour(colours.day.land)), `land ${c}`);
      for (const c of water) assert.ok(nearColour(c, hexColour(colours.day.water)), `water ${c}`);
      assert.ok(!nearColour(land[0], water[0], 30), 'land and water differ');
      // The shapes come from the program itself.
      const served = await httpGet(e.backend.port, '/static/vendor/world-atlas/land-50m.json');
      assert.equal(served.status, 200);
      assert.equal(JSON.parse(served.body).type, 'Topology');
    },
  );

  it(
    'takes its night colours when the night view is on',
    async () => {
      await e.page.evaluate(() => {
        pageState.night = true;
        pageState.publish('night', true);
      });
      const [land, water] = [await screenshotColours(e, LAND), await screenshotColours(e, WATER)];
      for (const c of land) assert.ok(nearColour(c, hexColour(colours.night.land)), `night land ${c}`);
      for (const c of water) assert.ok(nearColour(c, hexColour(colours.night.water)), `night water ${c}`);
      await e.page.evaluate(() => {
        pageState.night = false;
        pageState.publish('night', false);
      });
      const back = await screenshotColours(e, LAND.slice(0, 1));
      assert.ok(nearColour(back[0], hexColour(colours.day.land)), `day again ${back[0]}`);
    },
  );

  it(
    'is chosen in the map style switch, which the Gray/OSM switch follows, and the notice goes',
    async () => {
      await openMenu(e);
      const options = await e.page.evaluate(() => [...document.getElementById('base-layer-select').options].map((o) => o.value));
      assert.deepEqual(options, ['gray', 'osm', 'offline']);
      await e.page.selectOption('#base-layer-select', 'offline');
      const layers = () =>
        e.page.evaluate(() => ({
          name: pageState.baseLayer,
          gray: pageState.map.hasLayer(pageState.grayLayer),
          osm: pageState.map.hasLayer(pageState.osmLayer),
          offline: pageState.map.hasLayer(pageState.baseLayers.offline),
          fallback: pageState.offlineFallback,
          notice: !!document.getElementById('basemap-notice'),
          slider: document.getElementById('map-style-checkbox').checked,
          select: document.getElementById('base-layer-select').value,
        }));
      assert.deepEqual(await layers(), { name: 'offline', gray: false, osm: false, offline: true, fallback: false, notice: false, slider: false, select: 'offline' });
      // Seen with the menu closed: its backdrop shades the map.
      await closeMenu(e);
      const shown = await screenshotColours(e, [LAND[0], WATER[0]]);
      assert.ok(nearColour(shown[0], hexColour(colours.day.land)), `chosen land ${shown[0]}`);
      assert.ok(nearColour(shown[1], hexColour(colours.day.water)), `chosen water ${shown[1]}`);

      await openMenu(e);
      await e.page.click('.map-style-slider');
      assert.deepEqual((({ name, gray, osm, slider, select }) => ({ name, gray, osm, slider, select }))(await layers()), {
        name: 'osm',
        gray: false,
        osm: true,
        slider: true,
        select: 'osm',
      });
      // OSM cannot load either (it may have failed already): the offline map stands in under it.
      await e.waitFor(() => pageState.offlineFallback && !!document.getElementById('basemap-notice'));
      await e.page.selectOption('#base-layer-select', 'gray');
      assert.deepEqual((({ name, gray, osm, slider }) => ({ name, gray, osm, slider }))(await layers()), { name: 'gray', gray: true, osm: false, slider: false });
      await closeMenu(e);
      assert.deepEqual(e.pageErrors, []);
    },
  );
});
