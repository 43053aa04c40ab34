// Chooses between measuring map points (static) and following two markers (dynamic).

import { pageState } from './PageState.js';

export function mountMeasureModeToggle() {
  const label = document.createElement('label');
  Object.assign(label.style, { fontSize: '12px', whiteSpace: 'nowrap', marginLeft: '12px' });
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'measure-mode-toggle';
  box.checked = false;
  label.append(box, ' Dynamic measure (click markers)');
  box.addEventListener('change', () => {
    pageState.measureMode = box.checked ? 'dynamic' : 'static';
    pageState.measuring = false;
    if (typeof pageState.resetMeasurement === 'function') pageState.resetMeasurement();
  });
  pageState.mountInMenu('tools', label);
}
