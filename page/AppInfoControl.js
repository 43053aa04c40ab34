// "About Tarvelo 2" and its dialog.

import { pageState } from './PageState.js';
import { element, menuButton } from './PageElements.js';
import { modalDialog } from './ModalLayer.js';

export function mountAppInfoControl(version, contributors, appName, company) {
  version = version === undefined || version === null ? 'unknown' : String(version);
  contributors = contributors ? String(contributors) : 'Quorvane Team';
  appName = appName ? String(appName) : 'TARVELO_V2';
  company = company ? String(company) : 'Quorvane';

  const name = element('div', { textContent: appName }, { fontWeight: 'bold', fontSize: '15px', marginBottom: '10px' });

  // Every value is inserted as text: the version comes from a file beside the program.
  const lines = [
    ['Version:', version],
    ['Created by:', contributors],
    ['Company:', company],
  ].map(([caption, value]) => {
    const line = element('div');
    line.append(element('b', { textContent: caption }), ' ' + value);
    return line;
  });

  const credit = element(
    'div',
    {
      className: 'app-info-credit',
      textContent:
        'Aircraft category icons drawn from Material Design Icons (@mdi/svg, Apache License 2.0), ' +
        'recoloured per system; glider outline our own.',
    },
    { fontSize: '11px', color: '#595959', marginTop: '10px' },
  );

  const dialog = modalDialog({
    id: 'app-info-modal',
    label: 'About Tarvelo 2',
    zIndex: '10000',
    dialogStyle: {
      background: 'white',
      borderRadius: '6px',
      padding: '20px 24px',
      minWidth: '260px',
      boxShadow: '0 4px 16px rgba(0,0,0,0.3)',
      fontSize: '13px',
      lineHeight: '1.6',
    },
    content: [name, ...lines, credit],
    closeId: 'app-info-close',
    closeGap: '14px',
  });

  const button = menuButton('About Tarvelo 2');
  button.addEventListener('click', dialog.show);
  pageState.mountInMenu('footer', button);
}
