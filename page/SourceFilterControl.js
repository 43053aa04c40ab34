// Restricts the map to what receiving stations whose name holds the text have heard.

import { pageState } from './PageState.js';
import { showTrace } from './TraceDisplay.js';

export function mountSourceFilterControl() {
  const { trafficFilter } = pageState;
  const container = document.createElement('div');
  const label = document.createElement('label');
  label.htmlFor = 'source-filter-input';
  label.textContent = 'Filter by source';
  label.style.fontSize = '12px';
  const input = document.createElement('input');
  input.type = 'text';
  input.id = 'source-filter-input';
  input.placeholder = 'e.g. gs2l';
  Object.assign(input.style, { width: '100%', boxSizing: 'border-box', marginTop: '2px' });
  container.append(label, input);

  input.addEventListener('input', () => {
    trafficFilter.sourceQuery = input.value.trim().toLowerCase();
    pageState.syncView();
    if (pageState.selectedAircraft !== null && pageState.showTraces) showTrace(pageState.selectedAircraft);
  });
  pageState.mountInMenu('filters', container);
}
