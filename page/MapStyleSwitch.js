// "Gray" / "OSM" switch between the two base layers.

import { pageState } from './PageState.js';
import { element } from './PageElements.js';

export function mountMapStyleSwitch(grayLayer, osmLayer) {
  const { map } = pageState;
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

  checkbox.addEventListener('change', () => {
    const [off, on] = checkbox.checked ? [grayLayer, osmLayer] : [osmLayer, grayLayer];
    if (map.hasLayer(off)) map.removeLayer(off);
    if (!map.hasLayer(on)) map.addLayer(on);
    pageState.setSwitch('baseLayer', checkbox.checked ? 'osm' : 'gray');
  });
  // Sets the switch as its user would.
  pageState.setBaseLayer = function (name) {
    const wanted = name === 'osm';
    if (name !== 'osm' && name !== 'gray') return;
    if (checkbox.checked === wanted) return;
    checkbox.checked = wanted;
    checkbox.dispatchEvent(new Event('change', { bubbles: true }));
  };

  pageState.mountInMenu('maptype', container);
}
