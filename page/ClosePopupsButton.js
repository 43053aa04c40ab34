// "Close popups": closes and forgets every object popup; markers, trace and search stay.

import { pageState } from './PageState.js';
import { menuButton } from './PageElements.js';

export function mountClosePopupsButton() {
  const button = menuButton('Close popups');
  button.addEventListener('click', () => pageState.closeObjectPopups());
  pageState.mountInMenu('tools', button);
}
