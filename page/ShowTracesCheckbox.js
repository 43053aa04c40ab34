// Switches the altitude-coloured trace of the selected object on and off.
(function ShowTracesCheckbox() {
  const label = document.createElement('label');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'show-traces-checkbox';
  box.checked = !!window.showTraces;
  label.append(box, ' Show Traces');

  box.addEventListener('change', () => {
    window.showTraces = box.checked;
    if (!box.checked) {
      window.clearTrace();
      window.hideTraceLegend();
    } else if (selectedAircraft !== null) {
      showHistory(selectedAircraft);
    }
  });
  window.mountInMenu('display', label);
})();
