// Restricts the map to what receiving stations whose name holds the text have heard.
(function mountSourceFilterControl() {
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
    syncView();
    if (selectedAircraft !== null && pageState.showTraces) showTrace(selectedAircraft);
  });
  pageState.mountInMenu('filters', container);
})();
