// "View Debug Log" / "View Traffic Log" and the dialog that shows the text (local page only).
(function LogViewerButtons() {
  const VIEWERS = [
    ['View Debug Log', 'Debug Log', '/api/debug-log'],
    ['View Traffic Log', 'Traffic Log', '/api/traffic-log'],
  ];

  const overlay = document.createElement('div');
  overlay.id = 'debug-log-modal';
  Object.assign(overlay.style, {
    display: 'none',
    position: 'fixed',
    top: '0',
    left: '0',
    right: '0',
    bottom: '0',
    background: 'rgba(0,0,0,0.4)',
    zIndex: '10001',
    alignItems: 'center',
    justifyContent: 'center',
  });
  const dialog = document.createElement('div');
  Object.assign(dialog.style, {
    background: 'white',
    borderRadius: '6px',
    padding: '16px',
    width: '80%',
    maxWidth: '600px',
    maxHeight: '80%',
    display: 'flex',
    flexDirection: 'column',
    boxSizing: 'border-box',
  });
  const title = document.createElement('div');
  title.id = 'debug-log-title';
  title.textContent = 'Debug Log';
  Object.assign(title.style, { fontWeight: 'bold', marginBottom: '8px' });
  const content = document.createElement('pre');
  content.id = 'debug-log-content';
  Object.assign(content.style, {
    flex: '1 1 auto',
    minHeight: '0',
    overflow: 'auto',
    background: '#f7f7f7',
    padding: '8px',
    fontSize: '11px',
    whiteSpace: 'pre-wrap',
    overflowWrap: 'anywhere',
    margin: '0',
  });
  const actions = document.createElement('div');
  Object.assign(actions.style, { textAlign: 'right', marginTop: '10px' });
  const close = document.createElement('button');
  close.type = 'button';
  close.id = 'debug-log-close';
  close.textContent = 'Close';
  close.style.padding = '4px 10px';
  actions.appendChild(close);
  dialog.append(title, content, actions);
  overlay.appendChild(dialog);
  document.body.appendChild(overlay);

  const hide = () => {
    overlay.style.display = 'none';
  };
  close.addEventListener('click', hide);
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) hide();
  });

  const container = document.createElement('div');
  for (const [text, dialogTitle, route] of VIEWERS) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'menu-btn';
    button.textContent = text;
    button.addEventListener('click', async () => {
      let body;
      try {
        const resp = await fetch(route);
        body = await resp.text();
      } catch (err) {
        return; // nothing to show: the dialog stays closed
      }
      title.textContent = dialogTitle;
      content.textContent = body; // log lines are data, never markup
      overlay.style.display = 'flex';
      content.scrollTop = content.scrollHeight;
    });
    container.appendChild(button);
  }
  window.mountInMenu('display', container);
})();
