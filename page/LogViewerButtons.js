// "View Debug Log" / "View Traffic Log" and the dialog that shows the text (local page only).

import { pageState } from './PageState.js';
import { element, menuButton } from './PageElements.js';
import { modalDialog } from './ModalLayer.js';

export function mountLogViewerButtons() {
  const VIEWERS = [
    ['View Debug Log', 'Debug Log', '/api/debug-log'],
    ['View Traffic Log', 'Traffic Log', '/api/traffic-log'],
  ];

  const title = element('div', { id: 'debug-log-title', textContent: 'Debug Log' }, { fontWeight: 'bold', marginBottom: '8px' });
  const content = element(
    'pre',
    { id: 'debug-log-content' },
    {
      flex: '1 1 auto',
      minHeight: '0',
      overflow: 'auto',
      background: '#f7f7f7',
      padding: '8px',
      fontSize: '11px',
      whiteSpace: 'pre-wrap',
      overflowWrap: 'anywhere',
      margin: '0',
    },
  );
  const dialog = modalDialog({
    id: 'debug-log-modal',
    label: 'Log',
    zIndex: '10001',
    dialogStyle: {
      background: 'white',
      borderRadius: '6px',
      padding: '16px',
      width: '80%',
      maxWidth: '600px',
      maxHeight: '80%',
      display: 'flex',
      flexDirection: 'column',
      boxSizing: 'border-box',
    },
    content: [title, content],
    closeId: 'debug-log-close',
    closeGap: '10px',
  });

  const container = element('div');
  for (const [text, dialogTitle, route] of VIEWERS) {
    const button = menuButton(text);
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
      dialog.show();
      content.scrollTop = content.scrollHeight;
    });
    container.appendChild(button);
  }
  pageState.mountInMenu('display', container);
}
