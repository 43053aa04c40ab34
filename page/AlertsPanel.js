// The alerts of the server's rules in a panel: start time, rule, object and whether it is still
// on; a row centres the map on its object. Lists the rules by name for every page. The server lists
// the newest alerts, and at most so many per rule: a line says how many more there are.

import { pageState } from './PageState.js';
import { element } from './PageElements.js';
import { fetchJson, REQUEST_TIMEOUT_MS } from './ServerRequests.js';

export function mountAlertsPanel() {
  const { map } = pageState;
  L.Control.AlertsPanel = L.Control.extend({
    options: { position: 'bottomleft' },
    onAdd: function () {
      const panel = L.DomUtil.create('div', 'leaflet-bar leaflet-control leaflet-control-custom');
      panel.id = 'alerts-panel';
      Object.assign(panel.style, {
        background: 'white',
        padding: '6px 8px',
        fontSize: '12px',
        maxWidth: '360px',
      });
      const head = element('div', { id: 'alerts-panel-head' }, { fontWeight: 'bold', cursor: 'pointer' });
      const body = element(
        'div',
        { id: 'alerts-panel-body' },
        { display: 'none', maxHeight: '220px', overflowY: 'auto', marginTop: '4px' },
      );
      const rulesLine = element('div', { id: 'alerts-panel-rules' }, { color: '#555' });
      const moreLine = element('div', { id: 'alerts-panel-more' }, { color: '#555', display: 'none' });
      const table = element('table', { id: 'alerts-panel-list' }, { borderCollapse: 'collapse' });
      body.append(rulesLine, moreLine, table);
      panel.append(head, body);
      // The heading opens and closes the list: a button to the keyboard and to assistive technology.
      head.setAttribute('role', 'button');
      head.setAttribute('aria-expanded', 'false');
      head.setAttribute('aria-controls', 'alerts-panel-body');
      head.tabIndex = 0;
      function toggleList() {
        const open = body.style.display === 'none';
        body.style.display = open ? 'block' : 'none';
        head.setAttribute('aria-expanded', String(open));
      }
      head.addEventListener('click', toggleList);
      head.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        toggleList();
      });
      L.DomEvent.disableClickPropagation(panel);
      L.DomEvent.disableScrollPropagation(panel);

      function timeText(seconds) {
        return new Date(seconds * 1000).toLocaleTimeString([], { hour12: false });
      }

      function cell(text) {
        return element('td', { textContent: text }, { padding: '1px 4px' });
      }

      // What the server left out: older listed alerts, and objects counted beyond a rule's list.
      function showMore(counted, notShown) {
        const parts = [];
        if (notShown > 0) parts.push(notShown + ' older not shown');
        if (counted > 0) parts.push(counted + ' more active, counted but not listed');
        moreLine.textContent = parts.join('; ');
        moreLine.style.display = parts.length ? 'block' : 'none';
      }

      function showAlerts({ alerts: list, active, counted, notShown }) {
        head.textContent = 'Alerts (' + active + ' active)';
        showMore(counted, notShown);
        panel.style.borderLeft = active ? '4px solid #b00020' : '';
        const rows = [];
        for (const alert of list.slice().reverse()) {
          const tr = document.createElement('tr');
          tr.className = 'alerts-panel-row';
          tr.dataset.alertId = String(alert.id);
          tr.style.cursor = 'pointer';
          if (alert.active) tr.style.color = '#b00020';
          tr.append(
            cell(timeText(alert.started)),
            cell(alert.rule),
            cell(String(alert.object)),
            cell(alert.active ? 'active' : 'ended ' + timeText(alert.ended)),
          );
          tr.addEventListener('click', () => pageState.centreOnAlert(alert));
          rows.push(tr);
        }
        table.replaceChildren(...rows);
      }

      async function showRules() {
        try {
          const data = await fetchJson('/api/alert-rules', REQUEST_TIMEOUT_MS);
          const names = (Array.isArray(data.rules) ? data.rules : []).map((r) => r.name);
          rulesLine.textContent = names.length ? 'Rules: ' + names.join(', ') : 'No alert rules.';
        } catch (err) {
          // Shown again on the next change.
        }
      }

      showAlerts({ alerts: [], active: 0, counted: 0, notShown: 0 });
      showRules();
      pageState.subscribe('alerts', showAlerts);
      pageState.subscribe('alertRules', showRules);
      return panel;
    },
  });
  L.control.alertsPanel = function (options) {
    return new L.Control.AlertsPanel(options);
  };
  L.control.alertsPanel().addTo(map);
}
