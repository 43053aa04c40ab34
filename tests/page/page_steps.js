// Steps and figures several browser tests share: the menu opened and closed as a user does it,
// the great-circle distance the distance tool must show, and the accessibility check.
'use strict';

function haversineKm(a, b) {
  const rad = (d) => (d * Math.PI) / 180;
  const dPhi = rad(b.lat - a.lat);
  const dLam = rad(b.lng - a.lng);
  const h = Math.sin(dPhi / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLam / 2) ** 2;
  return 6371 * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
}

async function openMenu(e) {
  await e.page.click('.leaflet-control-custom:has-text("☰")');
  await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().left === 0);
}

async function closeMenu(e) {
  await e.page.click('#hamburger-menu-close');
  await e.waitFor(() => document.getElementById('hamburger-menu-panel').getBoundingClientRect().right < 0);
}


// The findings of axe-core (injected into the page) of impact serious or critical, as
// "rule: element" lines; axe's own rule set, the whole document.
const AXE_SOURCE = require('fs').readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
async function seriousAxeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE_SOURCE });
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
  const lines = [];
  for (const v of violations) {
    if (v.impact !== 'serious' && v.impact !== 'critical') continue;
    for (const node of v.nodes) lines.push(`${v.id} (${v.impact}): ${node.target.join(' ')}`);
  }
  return lines;
}

// The page after a load or reload, every control mounted.
async function pageReady(e) {
  await e.waitFor(() => typeof pageState !== 'undefined' && !!pageState.map && typeof pageState.writeAddress === 'function');
}

module.exports = { haversineKm, openMenu, closeMenu, seriousAxeFindings, pageReady };
