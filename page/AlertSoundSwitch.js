// Mutes the alert tone; the choice is kept in the browser.

import { pageState } from './PageState.js';

export function mountAlertSoundSwitch() {
  const KEY = 'alertSoundMuted';
  const label = document.createElement('label');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'alert-sound-mute';
  try {
    box.checked = window.localStorage.getItem(KEY) === '1';
  } catch (err) {
    box.checked = false;
  }
  pageState.alertSoundMuted = box.checked;
  label.append(box, ' Mute alert sound');
  box.addEventListener('change', () => {
    pageState.alertSoundMuted = box.checked;
    try {
      window.localStorage.setItem(KEY, box.checked ? '1' : '0');
    } catch (err) {
      // Private windows may refuse storage; the switch still holds for this page.
    }
  });
  pageState.mountInMenu('display', label);
}
