// The units the traffic table, the distance tool and the trace legend show. Popups are left alone:
// they show the receiver's own words and units.

import { pageState } from './PageState.js';

export function mountUnitsChoice() {
  const FOOT_M = 0.3048;
  const KNOT_MS = 1852 / 3600;
  const MILE_M = 1609.344;

  // Per quantity: the choices, each with its factor from the base unit (m, m/s, m/s, km).
  const CHOICES = {
    altitude: { title: 'Altitude', options: { ft: 1 / FOOT_M, m: 1 } },
    speed: { title: 'Speed', options: { kt: 1 / KNOT_MS, 'km/h': 3.6, mph: 3600 / MILE_M } },
    vertical: { title: 'Vertical rate', options: { 'ft/min': 60 / FOOT_M, 'm/s': 1 } },
    distance: { title: 'Distance', options: { km: 1, NM: 1 / 1.852, mi: 1000 / MILE_M } },
  };
  const DEFAULTS = { altitude: 'ft', speed: 'kt', vertical: 'ft/min', distance: 'km' };
  const current = Object.assign({}, DEFAULTS);
  // What the user picked: until an altitude unit is picked, the trace legend keeps its own.
  const chosen = new Set();

  function convert(quantity, value) {
    return value * CHOICES[quantity].options[current[quantity]];
  }

  const container = document.createElement('div');
  container.id = 'units-choice';
  const selects = {};
  for (const [quantity, choice] of Object.entries(CHOICES)) {
    const row = document.createElement('label');
    Object.assign(row.style, { display: 'flex', justifyContent: 'space-between', alignItems: 'center' });
    row.append(choice.title);
    const select = document.createElement('select');
    select.id = 'units-' + quantity;
    for (const unit of Object.keys(choice.options)) select.add(new Option(unit, unit));
    select.value = current[quantity];
    select.addEventListener('change', () => set({ [quantity]: select.value }));
    row.appendChild(select);
    selects[quantity] = select;
    container.appendChild(row);
  }

  // Takes what it knows of `units` (a remembered choice may be stale) and tells the page.
  function set(units) {
    let changed = false;
    for (const [quantity, unit] of Object.entries(units || {})) {
      if (!Object.prototype.hasOwnProperty.call(CHOICES, quantity)) continue;
      if (!Object.prototype.hasOwnProperty.call(CHOICES[quantity].options, unit)) continue;
      selects[quantity].value = unit;
      if (!chosen.has(quantity)) changed = true;
      chosen.add(quantity);
      if (current[quantity] === unit) continue;
      current[quantity] = unit;
      changed = true;
    }
    if (changed) pageState.publish('units', get());
  }

  function get() {
    return Object.assign({}, current);
  }

  // The legend keeps its colours and stops; only the numbers under them change unit.
  function legend(scale) {
    const from = scale.unit;
    const to = current.altitude;
    if (!from || from === to || !chosen.has('altitude')) return { title: scale.title, label: scale.label };
    const factor = from === 'ft' ? FOOT_M : 1 / FOOT_M;
    return {
      title: scale.title.replace('[' + from + ']', '[' + to + ']'),
      label: (v) => {
        const x = Math.round(v * factor);
        return x >= 1000 ? (x / 1000).toFixed(1).replace(/\.0$/, '') + 'k' : String(x);
      },
    };
  }

  pageState.units = {
    get,
    chosen: () => Object.fromEntries([...chosen].map((quantity) => [quantity, current[quantity]])),
    set,
    label: (quantity) => current[quantity],
    altitude: (m) => convert('altitude', m),
    speed: (ms) => convert('speed', ms),
    vertical: (ms) => convert('vertical', ms),
    distance: (km) => convert('distance', km),
    legend,
  };
  pageState.mountInMenu('display', container);
}
