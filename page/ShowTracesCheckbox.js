// Switches the altitude-coloured trace of the selected object on and off.
(function mountShowTracesCheckbox() {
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
    } else if (selectedAircraft !== null) {
      showTrace(selectedAircraft);
    }
  });
  pageState.mountInMenu('display', label);
})();
