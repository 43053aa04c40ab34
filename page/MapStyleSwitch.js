// The map style: the "Gray" / "OSM" switch between the two tile layers, and a choice of every base
// layer, the offline basemap and the user's own tiles among them. Both choose through
// pageState.setBaseLayer and show the choice however it was made.

import { pageState } from './PageState.js';
import { element } from './PageElements.js';

export function mountMapStyleSwitch() {
  const container = document.createElement('div');
  const style = document.createElement('style');
  style.textContent = `
.map-style-toggle { position: relative; display: inline-block; width: 34px; height: 18px; vertical-align: middle; }
.map-style-toggle input { opacity: 0; width: 0; height: 0; margin: 0; position: absolute; }
.map-style-slider { position: absolute; top: 0; left: 0; right: 0; bottom: 0; background-color: #ccc;
  border-radius: 18px; cursor: pointer; transition: background-color 0.2s; }
.map-style-slider::before { content: ""; position: absolute; width: 14px; height: 14px; left: 2px; bottom: 2px;
  background-color: white; border-radius: 50%; transition: transform 0.2s; }
.map-style-toggle input:checked + .map-style-slider { background-color: #2196F3; }
.map-style-toggle input:checked + .map-style-slider::before { transform: translateX(16px); }
`;
  container.appendChild(style);

  const row = element(
    'label',
    {},
    { display: 'flex', alignItems: 'center', gap: '6px', whiteSpace: 'nowrap', cursor: 'pointer', margin: '0' },
  );
  const gray = element('span', { textContent: 'Gray' }, { fontSize: '12px' });
  const toggle = element('span', { className: 'map-style-toggle' });
  const checkbox = element('input', { type: 'checkbox', id: 'map-style-checkbox', checked: false });
  const slider = element('span', { className: 'map-style-slider' });
  toggle.append(checkbox, slider);
  const osm = element('span', { textContent: 'OSM' }, { fontSize: '12px' });
  row.append(gray, toggle, osm);
  container.appendChild(row);

  const choiceRow = element('label', {}, { display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: '6px', margin: '8px 0 0' });
  const select = element('select', { id: 'base-layer-select' });
  const NAMES = { gray: 'Gray', osm: 'OSM', offline: 'Offline (land and borders)', own: 'Own tiles' };
  for (const name of Object.keys(pageState.baseLayers)) select.add(new Option(NAMES[name], name));
  choiceRow.append('Base map', select);
  container.appendChild(choiceRow);

  function show(name) {
    checkbox.checked = name === 'osm';
    select.value = name;
  }
  show(pageState.baseLayer);
  pageState.subscribe('baseLayer', show);

  checkbox.addEventListener('change', () => {
    pageState.setBaseLayer(checkbox.checked ? 'osm' : 'gray');
    show(pageState.baseLayer);
  });
  select.addEventListener('change', () => {
    pageState.setBaseLayer(select.value);
    show(pageState.baseLayer);
  });
  pageState.mountInMenu('maptype', container);
}
