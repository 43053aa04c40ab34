// The night view: dark page, menu, table, popups and controls, with the map's tiles dimmed. It
// follows the system's dark preference until the user chooses in the menu; that choice is kept in
// the browser. The view in force is pageState.night and the class "night" on the root element,
// which whatever draws for the night (a basemap) follows.

import { pageState } from './PageState.js';
import { element } from './PageElements.js';

const STORAGE_KEY = 'tarvelo.night';
const CHOICES = [
  ['system', 'As the system'],
  ['on', 'On'],
  ['off', 'Off'],
];

// Inline styles of the controls set their daytime colours, hence !important here.
const NIGHT_STYLE = `
html.night, html.night body { background: #121212; color-scheme: dark; }
.night #map { background: #1b1f24; }
.night .leaflet-tile-pane { filter: invert(1) hue-rotate(180deg) brightness(0.85) contrast(0.9); }
.night #hamburger-menu-panel, .night #traffic-table-panel, .night .page-dialog, .night #alert-rule-editor,
.night .leaflet-control-custom, .night #alert-banners > *, .night .leaflet-popup-content-wrapper, .night .leaflet-popup-tip,
.night .leaflet-bar a, .night .leaflet-control-layers {
  background: #1f2328 !important; color: #e8e8e8 !important; border-color: #444c56 !important; }
.night .leaflet-bar a:hover, .night .menu-btn:hover { background: #2d333b !important; }
.night .menu-section-label { color: #b8c0c8; }
.night .menu-btn { background: #2a3038; border-color: #444c56; color: #e8e8e8; }
.night input, .night select, .night textarea, .night button:not(.menu-btn):not(.leaflet-control-custom):not(.panel-close-button) {
  background: #2a3038; color: #e8e8e8; border: 1px solid #5a636e; }
.night input::placeholder { color: #9aa3ad; }
.night .traffic-table-head { background: #2a3038; }
.night .traffic-table-row.odd { background: #252a30; }
.night .traffic-table-row:hover { background: #2f3b4d; }
.night .traffic-table-row.selected { background: #5a4a12; }
.night .traffic-table-row.no-fix { color: #a8b0b8; }
.night .traffic-table-row .traffic-table-id .traffic-table-nofix { background: #3a4048; color: #d0d6dc; }
.night .traffic-table-bar, .night #hamburger-menu-panel > div { border-color: #444c56 !important; }
.night .leaflet-container a { color: #8ab4f8; }
.night .leaflet-popup-close-button { color: #c8ced4 !important; }
.night .leaflet-control-attribution { background: rgba(31,35,40,0.85) !important; color: #d0d6dc !important; }
.night .app-info-credit, .night #alerts-panel-rules, .night #alerts-panel-more { color: #b8c0c8 !important; }
.night *:focus-visible { outline-color: #8ab4f8; }
`;

export function mountNightView() {
  const prefersDark = window.matchMedia('(prefers-color-scheme: dark)');

  function storedChoice() {
    try {
      const value = window.localStorage.getItem(STORAGE_KEY);
      return value === 'on' || value === 'off' ? value : 'system';
    } catch (err) {
      return 'system'; // storage refused (private mode)
    }
  }

  let choice = storedChoice();

  function show(night) {
    document.documentElement.classList.toggle('night', night);
    pageState.setSwitch('night', night);
  }

  function fromChoice() {
    return choice === 'on' || (choice === 'system' && prefersDark.matches);
  }

  const style = document.createElement('style');
  style.textContent = NIGHT_STYLE;
  document.head.appendChild(style);

  const row = element('label', { htmlFor: 'night-view-choice' }, { display: 'flex', alignItems: 'center', gap: '8px' });
  const select = element('select', { id: 'night-view-choice' });
  for (const [value, text] of CHOICES) select.appendChild(element('option', { value, textContent: text }));
  select.value = choice;
  row.append('Night view', select);
  select.addEventListener('change', () => {
    choice = select.value;
    try {
      if (choice === 'system') window.localStorage.removeItem(STORAGE_KEY);
      else window.localStorage.setItem(STORAGE_KEY, choice);
    } catch (err) {
      // Nowhere to keep it: it holds until the page closes.
    }
    show(fromChoice());
  });
  prefersDark.addEventListener('change', () => {
    if (choice === 'system') show(fromChoice());
  });
  pageState.mountInMenu('display', row);

  // A link may ask for one view without changing the user's choice (PageLinks.js).
  pageState.nightView = {
    systemPrefersDark: () => prefersDark.matches,
    show,
  };
  show(fromChoice());
}
