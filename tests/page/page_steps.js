// Steps and figures several browser tests share: the menu opened and closed as a user does it,
// and the great-circle distance the distance tool must show.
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

module.exports = { haversineKm, openMenu, closeMenu };
