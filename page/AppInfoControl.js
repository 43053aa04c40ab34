// "About Tarvelo 2" and its dialog.
(function AppInfoControl(version, contributors, appName, company) {
  version = version === undefined || version === null ? 'unknown' : String(version);
  contributors = contributors ? String(contributors) : 'Quorvane Team';
  appName = appName ? String(appName) : 'TARVELO_V2';
  company = company ? String(company) : 'Quorvane';

  const overlay = document.createElement('div');
  overlay.id = 'app-info-modal';
  Object.assign(overlay.style, {
    display: 'none',
    position: 'fixed',
    top: '0',
    left: '0',
    right: '0',
    bottom: '0',
    background: 'rgba(0,0,0,0.4)',
    zIndex: '10000',
    alignItems: 'center',
    justifyContent: 'center',
  });
  const dialog = document.createElement('div');
  Object.assign(dialog.style, {
    background: 'white',
    borderRadius: '6px',
    padding: '20px 24px',
    minWidth: '260px',
    boxShadow: '0 4px 16px rgba(0,0,0,0.3)',
    fontSize: '13px',
    lineHeight: '1.6',
  });

  const name = document.createElement('div');
  name.textContent = appName;
  Object.assign(name.style, { fontWeight: 'bold', fontSize: '15px', marginBottom: '10px' });
  dialog.appendChild(name);

  // Every value is inserted as text: the version comes from a file beside the program.
  for (const [caption, value] of [
    ['Version:', version],
    ['Created by:', contributors],
    ['Company:', company],
  ]) {
    const line = document.createElement('div');
    const b = document.createElement('b');
    b.textContent = caption;
    line.append(b, ' ' + value);
    dialog.appendChild(line);
  }

  const credit = document.createElement('div');
  credit.className = 'app-info-credit';
  credit.textContent =
    'Aircraft category icons drawn from Material Design Icons (@mdi/svg, Apache License 2.0), ' +
    'recoloured per system; glider outline our own.';
  Object.assign(credit.style, { fontSize: '11px', color: '#777', marginTop: '10px' });
  dialog.appendChild(credit);

  const actions = document.createElement('div');
  Object.assign(actions.style, { textAlign: 'right', marginTop: '14px' });
  const close = document.createElement('button');
  close.type = 'button';
  close.id = 'app-info-close';
  close.textContent = 'Close';
  close.style.padding = '4px 10px';
  actions.appendChild(close);
  dialog.appendChild(actions);
  overlay.appendChild(dialog);
  document.body.appendChild(overlay);

  const hide = () => {
    overlay.style.display = 'none';
  };
  close.addEventListener('click', hide);
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) hide();
  });

  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'menu-btn';
  button.textContent = 'About Tarvelo 2';
  button.addEventListener('click', () => {
    overlay.style.display = 'flex';
  });
  window.mountInMenu('footer', button);
})({{APP_VERSION}}, {{CONTRIBUTORS}});
