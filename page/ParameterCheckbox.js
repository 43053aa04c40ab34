// Type switches: each hides one group of icon keys on this page only.
(function ParameterCheckbox() {
  const SWITCHES = [
    ['cb1', 'ADS-B', 'adsb'],
    ['cb2', 'FLARM', 'flarm'],
    ['cb3', 'UAT', 'uat'],
    ['cb4', 'RID', 'rid'],
    ['cb5', 'Station', 'groundstation'],
  ];
  const container = document.createElement('div');
  const boxes = [];
  for (const [id, text, field] of SWITCHES) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = id;
    box.checked = true;
    label.append(box, ' ' + text);
    container.appendChild(label);
    boxes.push([box, field]);
  }
  function onChange() {
    for (const [box, field] of boxes) trafficFilter[field] = box.checked;
    updateAircraft();
  }
  for (const [box] of boxes) box.addEventListener('change', onChange);
  window.mountInMenu('filters', container);
})();
