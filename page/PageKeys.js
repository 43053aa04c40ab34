// The page's keys, one table of them, and the dialog that `?` opens to list them. No key acts
// while the user types in a text field, nor with Ctrl, Alt or Meta held (those are the browser's).

import { pageState } from './PageState.js';
import { element, menuButton } from './PageElements.js';
import { modalDialog } from './ModalLayer.js';

const PAN_STEP_PX = 80;
const FIT_MAX_ZOOM = 12;

function toggleTable() {
  const table = pageState.trafficTable;
  if (table) table.setOpen(!table.isOpen());
}

// Every object on the map in view, however far apart.
function fitToAllTraffic() {
  const points = Object.values(pageState.aircraftMarkers).map((m) => m.getLatLng());
  if (points.length === 0) return;
  pageState.map.fitBounds(L.latLngBounds(points).pad(0.1), { maxZoom: FIT_MAX_ZOOM, animate: false });
}

function focusSearch(e) {
  const input = document.getElementById('popup-search-input');
  if (!input) return;
  e.preventDefault(); // the slash is no search text
  input.focus();
  input.select();
}

function shownDialogs() {
  return [...document.querySelectorAll('.page-dialog')].filter((d) => d.getClientRects().length > 0);
}

// Closes what lies on top: a dialog, else the menu, else the open popups, else the table.
function closeTopmost() {
  if (pageState.keyHelp && pageState.keyHelp.isOpen()) return pageState.keyHelp.setOpen(false);
  const dialogs = shownDialogs();
  if (dialogs.length > 0) {
    const close = dialogs[dialogs.length - 1].querySelector('.dialog-close-button');
    if (close) close.click();
    return;
  }
  if (pageState.menu && pageState.menu.isOpen()) return pageState.menu.setOpen(false);
  if (pageState.openPopupIds && pageState.openPopupIds().length > 0) {
    pageState.closeObjectPopups();
    pageState.closeResultPopup();
    return;
  }
  if (pageState.trafficTable && pageState.trafficTable.isOpen()) pageState.trafficTable.setOpen(false);
}

const pan = (dx, dy) => () => pageState.map.panBy([dx, dy], { animate: false });

// keys: the KeyboardEvent.key values; shown: how the help writes them; map: a key the map also
// knows, which it handles itself while it has the focus and which panels keep for their scrolling;
// inDialogs: a key that also acts while the focus is in a dialog or the menu.
export const PAGE_KEYS = [
  { keys: ['t', 'T'], shown: 'T', help: 'Traffic table', run: toggleTable },
  { keys: ['l', 'L'], shown: 'L', help: 'Labels beside the icons', run: () => pageState.setSwitch('labels', !pageState.labels) },
  { keys: ['r', 'R'], shown: 'R', help: 'Range rings', run: () => pageState.setSwitch('rings', !pageState.rings) },
  { keys: ['h', 'H'], shown: 'H', help: 'History: play a past period', run: () => pageState.historyPanel && pageState.historyPanel.setOpen(!pageState.historyPanel.isOpen()) },
  { keys: ['f', 'F'], shown: 'F', help: 'Fit the map to all traffic', run: fitToAllTraffic },
  { keys: ['/'], shown: '/', help: 'Search', run: focusSearch },
  { keys: ['Escape'], shown: 'Esc', help: 'Close the dialog, menu, popups or table', run: closeTopmost, inDialogs: true },
  { keys: ['+', '='], shown: '+', help: 'Zoom in', run: () => pageState.map.zoomIn(1, { animate: false }), map: true },
  { keys: ['-', '_'], shown: '\u2212', help: 'Zoom out', run: () => pageState.map.zoomOut(1, { animate: false }), map: true },
  { keys: ['ArrowLeft'], shown: '\u2190', help: 'Pan west', run: pan(-PAN_STEP_PX, 0), map: true },
  { keys: ['ArrowRight'], shown: '\u2192', help: 'Pan east', run: pan(PAN_STEP_PX, 0), map: true },
  { keys: ['ArrowUp'], shown: '\u2191', help: 'Pan north', run: pan(0, -PAN_STEP_PX), map: true },
  { keys: ['ArrowDown'], shown: '\u2193', help: 'Pan south', run: pan(0, PAN_STEP_PX), map: true },
  { keys: ['?'], shown: '?', help: 'This list of keys', run: () => pageState.keyHelp.setOpen(!pageState.keyHelp.isOpen()), inDialogs: true },
];

const NOT_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

// Where typed keys are text: the user is writing, not commanding.
function isTextField(t) {
  if (!t || !t.tagName) return false;
  if (t.isContentEditable) return true;
  if (t.tagName === 'TEXTAREA' || t.tagName === 'SELECT') return true;
  return t.tagName === 'INPUT' && !NOT_TEXT_INPUTS.has(t.type);
}

const PANELS = '#traffic-table-panel, #hamburger-menu-panel, .page-dialog, #alert-rule-editor, #history-panel';

export function mountPageKeys() {
  const { map } = pageState;
  const byKey = new Map();
  for (const entry of PAGE_KEYS) for (const key of entry.keys) byKey.set(key, entry);

  const title = element('h2', { id: 'key-help-title', textContent: 'Keys' }, { fontSize: '16px', margin: '0 0 8px' });
  const table = element('table', { id: 'key-help-table' }, { borderCollapse: 'collapse' });
  const headRow = element('tr');
  headRow.append(element('th', { scope: 'col', textContent: 'Key' }, { textAlign: 'left', paddingRight: '16px' }),
    element('th', { scope: 'col', textContent: 'What it does' }, { textAlign: 'left' }));
  table.appendChild(headRow);
  for (const entry of PAGE_KEYS) {
    const row = element('tr');
    const key = element('td', {}, { padding: '2px 16px 2px 0' });
    key.appendChild(element('kbd', { textContent: entry.shown }, { fontFamily: 'monospace', fontWeight: 'bold' }));
    row.append(key, element('td', { textContent: entry.help }, { padding: '2px 0' }));
    table.appendChild(row);
  }
  const dialog = modalDialog({
    id: 'key-help-modal',
    zIndex: '10002',
    label: 'Keys',
    dialogStyle: {
      background: 'white',
      borderRadius: '6px',
      padding: '16px 20px',
      maxWidth: 'calc(100% - 24px)',
      maxHeight: 'calc(100% - 24px)',
      overflowY: 'auto',
      boxSizing: 'border-box',
      boxShadow: '0 4px 16px rgba(0,0,0,0.3)',
      fontSize: '13px',
    },
    content: [title, table],
    closeId: 'key-help-close',
    closeGap: '12px',
  });
  pageState.keyHelp = { isOpen: dialog.isOpen, setOpen: (open) => (open ? dialog.show() : dialog.hide()) };

  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    if (isTextField(e.target)) return;
    const entry = byKey.get(e.key);
    if (!entry) return;
    const t = e.target instanceof Element ? e.target : null;
    const inPanel = t !== null && t.closest(PANELS) !== null;
    if (inPanel && !entry.inDialogs && t.closest('[aria-modal="true"]')) return;
    if (entry.map && (inPanel || (t !== null && t === map.getContainer() && map.keyboard.enabled()))) return;
    entry.run(e);
  });

  const button = menuButton('Keys (?)', { id: 'key-help-button' });
  button.addEventListener('click', () => pageState.keyHelp.setOpen(true));
  pageState.mountInMenu('footer', button);
}
