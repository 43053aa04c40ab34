// "Quit App": the server keeps running; only the browser tab can go.

import { pageState } from './PageState.js';
import { menuButton } from './PageElements.js';

export function mountQuitAppButton() {
  const button = menuButton('Quit App');
  button.style.color = '#c0392b';
  button.addEventListener('click', () => {
    window.close();
    setTimeout(() => alert('Please close this browser tab to quit.'), 200);
  });
  pageState.mountInMenu('footer', button);
}
