// The page on phones and small tablets: below 600 px the menu and the traffic table cover the map
// from edge to edge, popups and dialogs stay within the screen, and every control is a finger's
// size (44 px). The controls' own scripts set their desktop look; these rules override it there.
// At every width: a visible focus ring on every control, and links told apart from the text around
// them by more than their colour.

import { element } from './PageElements.js';

const TARGET_PX = 44;

const PAGE_STYLE = `
button:focus-visible, a:focus-visible, input:focus-visible, select:focus-visible, [tabindex]:focus-visible {
  outline: 2px solid #1a56c4; outline-offset: 1px; }
.leaflet-container .leaflet-control-attribution a { text-decoration: underline; }
.page-heading { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); white-space: nowrap; }
@media (max-width: 600px) {
  #hamburger-menu-panel { width: 100% !important; max-width: 100% !important; font-size: 15px !important; }
  #hamburger-menu-panel label { min-height: ${TARGET_PX}px; display: flex !important; align-items: center; gap: 8px;
    margin-bottom: 2px !important; white-space: normal !important; }
  #hamburger-menu-panel input[type="checkbox"], #hamburger-menu-panel input[type="radio"] { width: 20px; height: 20px; }
  #hamburger-menu-panel select, #hamburger-menu-panel input[type="text"], #hamburger-menu-panel input[type="number"],
  #hamburger-menu-panel input[type="search"] { min-height: ${TARGET_PX}px; font-size: 16px; box-sizing: border-box; }
  #hamburger-menu-panel select { min-width: ${2 * TARGET_PX}px; }
  .menu-btn { min-height: ${TARGET_PX}px; font-size: 15px !important; }
  .panel-close-button { min-width: ${TARGET_PX}px; min-height: ${TARGET_PX}px; }
  .leaflet-touch .leaflet-bar a, .leaflet-bar a { width: ${TARGET_PX}px !important; height: ${TARGET_PX}px !important;
    line-height: ${TARGET_PX}px !important; font-size: 22px !important; }
  .menu-open-button { width: ${TARGET_PX}px !important; height: ${TARGET_PX}px !important; font-size: 22px !important; }
  #popup-search-box { width: auto !important; max-width: calc(100vw - 90px); box-sizing: border-box; }
  #popup-search-box > div:first-child { display: none; }
  #popup-search-input { width: 120px !important; min-height: ${TARGET_PX}px; font-size: 16px; box-sizing: border-box; }
  #popup-search-box button { min-height: ${TARGET_PX}px; min-width: ${TARGET_PX}px; }
  #alerts-panel { max-width: calc(100vw - 24px) !important; box-sizing: border-box; }
  #alerts-panel-head { min-height: ${TARGET_PX}px; display: flex; align-items: center; }
  .alerts-panel-row td { height: ${TARGET_PX}px; }
  #alert-banners button { min-height: ${TARGET_PX}px; min-width: ${TARGET_PX}px; }
  .leaflet-popup-content { max-width: calc(100vw - 72px); max-height: 55vh; overflow: auto; overflow-wrap: anywhere; }
  .leaflet-container a.leaflet-popup-close-button { width: ${TARGET_PX}px; height: ${TARGET_PX}px; font-size: 26px;
    line-height: ${TARGET_PX}px; }
  .page-dialog { min-width: 0 !important; max-width: calc(100vw - 24px) !important; box-sizing: border-box; }
  .page-dialog button { min-height: ${TARGET_PX}px; min-width: ${TARGET_PX}px; }
  #alert-rule-editor { left: 0 !important; right: 0 !important; top: 0 !important; width: 100% !important;
    max-height: 100% !important; box-sizing: border-box; border-radius: 0 !important; }
  #alert-rule-editor button, #alert-rule-editor select, #alert-rule-editor input { min-height: ${TARGET_PX}px; }
}
`;

export function mountResponsiveStyle() {
  document.head.appendChild(element('style', { id: 'responsive-style', textContent: PAGE_STYLE }));
  // The map is the page's main content; its name heads the page for a screen reader (unseen).
  const map = document.getElementById('map');
  map.setAttribute('role', 'main');
  map.setAttribute('aria-label', 'Live traffic map');
  map.insertBefore(element('h1', { className: 'page-heading', textContent: document.title + ' live traffic map' }), map.firstChild);
}
