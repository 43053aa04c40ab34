// State of every configured receiver connection, refreshed every 3 s (local page only).

import { pageState } from './PageState.js';
import { element, menuButton } from './PageElements.js';
import { fetchJson } from './ServerRequests.js';

export function mountConnectionSection() {
  const REFRESH_MS = 3000;
  const TIMEOUT_MS = 8000;
  const CONFIG_ALERT =
    'Connections are configured via a config.yaml file (or command-line arguments) passed when starting ' +
    'TARVELO_V2 -- see the "Configuration file" section of the user manual. There is no in-app editor yet.';

  const container = document.createElement('div');
  const list = document.createElement('div');
  list.id = 'connection-status-list';
  Object.assign(list.style, { fontSize: '12px', marginBottom: '8px' });
  list.textContent = 'Loading connection status...';
  const settings = menuButton('Connection Settings (MQTT / TCP / USB)');
  container.append(list, settings);

  function describe(conn) {
    const error = typeof conn.last_error === 'string' && conn.last_error !== '' ? conn.last_error : null;
    if (conn.connected === true) {
      const seconds = conn.seconds_since_data;
      const detail =
        seconds === null || seconds === undefined ? 'Connected' : 'Connected (data ' + Math.round(seconds) + 's ago)';
      return ['#2ecc71', detail];
    }
    if (error !== null) return ['#e74c3c', 'Error: ' + error];
    return ['#bbb', 'Connecting...'];
  }

  // Lines the source received and could not pass on; said only when there were some.
  function droppedNote(conn) {
    const n = conn.dropped;
    if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '';
    return ', ' + n.toLocaleString('en-US') + (n === 1 ? ' line' : ' lines') + ' dropped';
  }

  function show(connections) {
    if (!Array.isArray(connections) || connections.length === 0) {
      list.textContent = 'No data sources configured.';
      return;
    }
    const blocks = connections.map((conn) => {
      const [colour, state] = describe(conn || {});
      const detail = state + droppedNote(conn || {});
      const block = element('div', {}, { marginBottom: '6px', lineHeight: '1.4', overflowWrap: 'anywhere' });
      const dot = element(
        'span',
        {},
        { display: 'inline-block', width: '8px', height: '8px', borderRadius: '50%', marginRight: '6px', background: colour },
      );
      const kind = element('b', { textContent: String(conn.kind ?? '') });
      block.append(dot, kind, ': ' + String(conn.label ?? '') + ' \u2014 ' + detail);
      return block;
    });
    list.replaceChildren(...blocks);
  }

  let busy = false;
  async function refresh() {
    if (busy) return;
    busy = true;
    try {
      const data = await fetchJson('/api/connections', TIMEOUT_MS);
      show(data && data.connections);
    } catch (err) {
      list.textContent = 'Could not load connection status.';
    } finally {
      busy = false;
    }
  }
  refresh();
  setInterval(refresh, REFRESH_MS);

  settings.addEventListener('click', async () => {
    try {
      const resp = await fetch('/api/show-gui', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      });
      const data = await resp.json();
      if (data && data.ok === true) return;
    } catch (err) {
      // falls through to the explanation
    }
    alert(CONFIG_ALERT);
  });
  pageState.mountInMenu('connection', container);
}
