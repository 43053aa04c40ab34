// The alert rule editor of the page on this computer: draw a circle or a polygon on the map, choose
// what it watches for, name it and save; existing rules are shown on the map and can be deleted.
// The server keeps the rules and checks them, so alerts come with no page open.

import { pageState } from './PageState.js';
import { element, menuButton } from './PageElements.js';
import { fetchJson, fetchWithTimeout, REQUEST_TIMEOUT_MS } from './ServerRequests.js';

export function mountAlertRuleEditor() {
  const { map } = pageState;
  const CONDITIONS = [
    ['drones', 'Drones and operators', { type: 'systems', systems: ['drone', 'operator'] }],
    ['drone', 'Drones only', { type: 'systems', systems: ['drone'] }],
    ['any', 'Any aircraft', { type: 'systems', systems: ['any'] }],
    ['emergency', 'Emergency (squawk 7500/7600/7700 or emergency state)', { type: 'emergency' }],
    ['flarm', 'FLARM alarm level at least', null],
  ];
  const ZONE_STYLE = { color: '#b00020', weight: 2, fillOpacity: 0.08 };
  const DRAFT_STYLE = { color: '#0050b0', weight: 2, dashArray: '4 4', fillOpacity: 0.1 };

  let rules = [];
  const zonesLayer = L.layerGroup();
  let draft = null; // { type: 'circle', lat, lon, radius } or { type: 'polygon', points }
  let draftLayer = null;
  let drawing = null; // 'circle-centre', 'circle-edge', 'polygon'

  const panel = element('div', { id: 'alert-rule-editor' }, {
    display: 'none',
    position: 'fixed',
    top: '60px',
    right: '10px',
    width: '300px',
    maxHeight: '80%',
    overflowY: 'auto',
    background: 'white',
    padding: '10px',
    borderRadius: '6px',
    boxShadow: '0 2px 10px rgba(0,0,0,0.35)',
    zIndex: '9980',
    fontSize: '13px',
  });
  const title = element('div', { textContent: 'Alert rules' }, { fontWeight: 'bold', marginBottom: '6px' });
  const closeButton = element('button', { type: 'button', id: 'alert-rule-editor-close', textContent: 'Close' }, { float: 'right' });
  const list = element('div', { id: 'alert-rule-list' }, { marginBottom: '8px' });
  const name = element('input', { type: 'text', id: 'alert-rule-name', placeholder: 'Rule name' }, { width: '100%', boxSizing: 'border-box' });
  const drawCircle = element('button', { type: 'button', id: 'alert-rule-draw-circle', textContent: 'Draw circle' });
  const drawPolygon = element('button', { type: 'button', id: 'alert-rule-draw-polygon', textContent: 'Draw polygon' });
  const finishPolygon = element('button', { type: 'button', id: 'alert-rule-finish', textContent: 'Finish polygon' }, { display: 'none' });
  const zoneText = element('div', { id: 'alert-rule-zone', textContent: 'No zone drawn.' }, { margin: '4px 0', color: '#555' });
  const condition = element('select', { id: 'alert-rule-condition' }, { width: '100%' });
  for (const [value, label] of CONDITIONS) condition.appendChild(element('option', { value, textContent: label }));
  const level = element('select', { id: 'alert-rule-level' }, { display: 'none' });
  for (const n of [1, 2, 3]) level.appendChild(element('option', { value: String(n), textContent: String(n) }));
  const altMin = element('input', { type: 'number', id: 'alert-rule-alt-min', placeholder: 'min' }, { width: '70px' });
  const altMax = element('input', { type: 'number', id: 'alert-rule-alt-max', placeholder: 'max' }, { width: '70px' });
  const save = element('button', { type: 'button', id: 'alert-rule-save', textContent: 'Save rule' }, { marginTop: '6px' });
  const message = element('div', { id: 'alert-rule-message' }, { marginTop: '4px', color: '#b00020' });
  // Named for assistive technology: a placeholder is gone once the field has text.
  for (const [field, label] of [
    [name, 'Rule name'],
    [condition, 'What the rule watches for'],
    [level, 'FLARM alarm level'],
    [altMin, 'Lowest altitude (m)'],
    [altMax, 'Highest altitude (m)'],
  ])
    field.setAttribute('aria-label', label);
  const altRow = element('div', {}, { margin: '4px 0' });
  altRow.append('Altitude (m): ', altMin, ' to ', altMax);
  panel.append(
    closeButton, title, list,
    element('div', { textContent: 'New rule' }, { fontWeight: 'bold', margin: '6px 0 4px' }),
    name, element('div', {}, { height: '4px' }), drawCircle, ' ', drawPolygon, ' ', finishPolygon, zoneText,
    condition, level, altRow, save, message,
  );
  document.body.appendChild(panel);
  L.DomEvent.disableClickPropagation(panel);
  L.DomEvent.disableScrollPropagation(panel);

  function zoneLayer(zone, style) {
    if (zone.type === 'circle') return L.circle([zone.lat, zone.lon], Object.assign({ radius: zone.radius }, style));
    return L.polygon(zone.points, style);
  }

  function conditionText(c) {
    if (c.type === 'emergency') return 'emergency';
    if (c.type === 'flarm_alarm') return 'FLARM alarm \u2265 ' + c.level;
    return c.systems.join(', ');
  }

  function showRules() {
    zonesLayer.clearLayers();
    const rows = rules.map((rule, index) => {
      // Names go in as text: Leaflet reads a string tooltip as HTML.
      zonesLayer.addLayer(zoneLayer(rule.zone, ZONE_STYLE).bindTooltip(element('span', { textContent: rule.name })));
      const row = element('div', { className: 'alert-rule-row' }, { margin: '2px 0' });
      const del = element('button', { type: 'button', className: 'alert-rule-delete', textContent: 'Delete' }, { marginLeft: '6px' });
      del.addEventListener('click', () => store(rules.filter((r, i) => i !== index)));
      row.append(rule.name + ' \u2014 ' + conditionText(rule.condition), del);
      return row;
    });
    list.replaceChildren(...(rows.length ? rows : [element('div', { textContent: 'No rules yet.' })]));
  }

  async function load() {
    try {
      const data = await fetchJson('/api/alert-rules', REQUEST_TIMEOUT_MS);
      rules = Array.isArray(data.rules) ? data.rules : [];
      showRules();
    } catch (err) {
      message.textContent = 'Could not load the rules.';
    }
  }

  async function store(next) {
    message.textContent = '';
    try {
      const resp = await fetchWithTimeout('/api/alert-rules', REQUEST_TIMEOUT_MS, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ rules: next }),
      });
      const data = await resp.json().catch(() => ({}));
      if (!resp.ok) {
        message.textContent = 'Not saved: ' + (typeof data.detail === 'string' ? data.detail : 'HTTP ' + resp.status);
        return false;
      }
      rules = data.rules;
      showRules();
      pageState.publish('alertRules');
      return true;
    } catch (err) {
      message.textContent = 'Not saved: the server did not answer.';
      return false;
    }
  }

  function setDraft(zone) {
    draft = zone;
    if (draftLayer) draftLayer.remove();
    draftLayer = null;
    if (!zone) {
      zoneText.textContent = 'No zone drawn.';
      return;
    }
    if (zone.type === 'circle' || zone.points.length >= 2) draftLayer = zoneLayer(zone, DRAFT_STYLE).addTo(map);
    zoneText.textContent =
      zone.type === 'circle'
        ? 'Circle, radius ' + Math.round(zone.radius) + ' m'
        : 'Polygon, ' + zone.points.length + ' points';
  }

  function stopDrawing() {
    drawing = null;
    finishPolygon.style.display = 'none';
    map.getContainer().style.cursor = '';
    map.doubleClickZoom.enable();
  }

  map.on('click', (e) => {
    if (!drawing) return;
    const p = e.latlng;
    if (drawing === 'circle-centre') {
      setDraft({ type: 'circle', lat: p.lat, lon: p.lng, radius: 1 });
      zoneText.textContent = 'Click the edge of the circle.';
      drawing = 'circle-edge';
    } else if (drawing === 'circle-edge') {
      setDraft(Object.assign({}, draft, { radius: Math.max(1, map.distance([draft.lat, draft.lon], p)) }));
      stopDrawing();
    } else if (drawing === 'polygon') {
      setDraft({ type: 'polygon', points: draft.points.concat([[p.lat, p.lng]]) });
      if (draft.points.length >= 3) finishPolygon.style.display = '';
    }
  });

  drawCircle.addEventListener('click', () => {
    stopDrawing();
    setDraft(null);
    drawing = 'circle-centre';
    map.getContainer().style.cursor = 'crosshair';
    zoneText.textContent = 'Click the centre of the circle.';
  });
  drawPolygon.addEventListener('click', () => {
    stopDrawing();
    setDraft({ type: 'polygon', points: [] });
    drawing = 'polygon';
    map.doubleClickZoom.disable();
    map.getContainer().style.cursor = 'crosshair';
    zoneText.textContent = 'Click the corners, then "Finish polygon".';
  });
  finishPolygon.addEventListener('click', stopDrawing);
  condition.addEventListener('change', () => {
    level.style.display = condition.value === 'flarm' ? '' : 'none';
  });

  function numberOrNull(input) {
    return input.value.trim() === '' ? null : Number(input.value);
  }

  // A map panned round the earth gives longitudes past 180, which the server takes within one
  // turn only: sent brought back to -180..180 (the server reads each edge the shorter way round,
  // so a zone over the antimeridian stays the same).
  function wrapped(zone) {
    const lon = (x) => ((((x + 180) % 360) + 360) % 360) - 180;
    if (zone.type === 'circle') return Object.assign({}, zone, { lon: lon(zone.lon) });
    return { type: 'polygon', points: zone.points.map(([lat, lng]) => [lat, lon(lng)]) };
  }

  save.addEventListener('click', async () => {
    const ruleName = name.value.trim();
    if (!ruleName) return void (message.textContent = 'Name the rule.');
    if (!draft || drawing || (draft.type === 'polygon' && draft.points.length < 3))
      return void (message.textContent = 'Draw the zone first.');
    const chosen = CONDITIONS.find(([value]) => value === condition.value);
    const rule = {
      name: ruleName,
      zone: wrapped(draft),
      condition: chosen[2] || { type: 'flarm_alarm', level: Number(level.value) },
    };
    const min = numberOrNull(altMin);
    const max = numberOrNull(altMax);
    if (min !== null || max !== null) {
      rule.altitude = {};
      if (min !== null) rule.altitude.min = min;
      if (max !== null) rule.altitude.max = max;
    }
    if (await store(rules.filter((r) => r.name !== ruleName).concat([rule]))) {
      setDraft(null);
      name.value = '';
    }
  });

  function open() {
    panel.style.display = 'block';
    zonesLayer.addTo(map);
    load();
  }
  function close() {
    stopDrawing();
    setDraft(null);
    panel.style.display = 'none';
    zonesLayer.remove();
  }
  closeButton.addEventListener('click', close);

  const openButton = menuButton('Alert rules', { id: 'alert-rule-editor-open' });
  openButton.addEventListener('click', () => {
    const menuClose = document.getElementById('hamburger-menu-close');
    if (menuClose) menuClose.click();
    open();
  });
  pageState.mountInMenu('tools', openButton);
}
