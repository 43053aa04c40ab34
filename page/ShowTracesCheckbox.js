// Switches the altitude-coloured trace of the selected object on and off.

import { pageState } from './PageState.js';
import { showTrace, clearTrace, hideTraceLegend } from './TraceDisplay.js';

export function mountShowTracesCheckbox() {
  const label = document.createElement('label');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'show-traces-checkbox';
  box.checked = !!pageState.showTraces;
  label.append(box, ' Show Traces');

  box.addEventListener('change', () => {
    pageState.showTraces = box.checked;
    if (!box.checked) {
      clearTrace();
      hideTraceLegend();
    } else if (pageState.selectedAircraft !== null) {
      showTrace(pageState.selectedAircraft);
    }
  });
  pageState.mountInMenu('display', label);
}
