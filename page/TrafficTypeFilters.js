// Traffic-type filters: each switch hides one group of icon keys on this page only.

import { pageState } from './PageState.js';

// [element id, label, the member of trafficFilter it sets]
export const TYPE_SWITCHES = [
  ['cb1', 'ADS-B', 'adsb'],
  ['cb2', 'FLARM', 'flarm'],
  ['cb3', 'UAT', 'uat'],
  ['cb4', 'RID', 'rid'],
  ['cb5', 'Station', 'groundstation'],
];

export function mountTrafficTypeFilters() {
  const { trafficFilter } = pageState;
  const container = document.createElement('div');
  const switches = [];
  for (const [id, text, type] of TYPE_SWITCHES) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = id;
    box.checked = true;
    label.append(box, ' ' + text);
    container.appendChild(label);
    switches.push([box, type]);
  }
  function applyTypeSwitches() {
    for (const [box, type] of switches) trafficFilter[type] = box.checked;
    pageState.updateAircraft();
  }
  for (const [box] of switches) box.addEventListener('change', applyTypeSwitches);
  pageState.mountInMenu('filters', container);
}
