// Log switches of the program, shown as the server has them (local page only).

import { pageState } from './PageState.js';

export function mountSaveLogCheckbox() {
  const SWITCHES = [
    ['save-log-checkbox', 'saveDebugLog', 'Save debug log', 'Connections, errors and other events, written to debug.log'],
    ['save-traffic-log-checkbox', 'saveTrafficLog', 'Save traffic log', 'Every decoded frame, written to traffic.log (grows fast)'],
    ['console-traffic-checkbox', 'consoleTraffic', 'Traffic in console', "Print every decoded frame in the app's console window"],
  ];
  const container = document.createElement('div');
  const boxes = [];
  for (const [id, key, text, tooltip] of SWITCHES) {
    const label = document.createElement('label');
    label.title = tooltip;
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = id;
    box.dataset.setting = key;
    box.title = tooltip;
    label.append(box, ' ' + text);
    container.appendChild(label);
    boxes.push(box);
  }

  function showSettings(settings) {
    if (!settings || typeof settings !== 'object') return;
    for (const box of boxes) box.checked = !!settings[box.dataset.setting];
  }

  async function readSettings(resp) {
    if (!resp.ok) throw new Error('HTTP ' + resp.status);
    return resp.json();
  }

  fetch('/api/log-settings')
    .then(readSettings)
    .then(showSettings)
    .catch(() => {});

  for (const box of boxes) {
    box.addEventListener('change', () => {
      fetch('/api/log-settings', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ [box.dataset.setting]: box.checked }),
      })
        .then(readSettings)
        .then(showSettings)
        .catch(() => {});
    });
  }
  pageState.mountInMenu('display', container);
}
