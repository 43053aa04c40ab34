// Slide-out menu at the left edge; every other control mounts its content into one of its sections.
// While it is open it is a dialog that keeps the keyboard; while closed it is inert, so Tab does not
// wander through controls nobody can see.

import { pageState } from './PageState.js';
import { element } from './PageElements.js';
import { modalBackdrop } from './ModalLayer.js';
import { trapFocus } from './FocusTrap.js';

export function mountHamburgerMenuShell() {
  const { map } = pageState;
  const SECTIONS = [
    ['Map type', 'maptype'],
    ['Traffic filters', 'filters'],
    ['Display', 'display'],
    ['Tools', 'tools'],
    ['Connection', 'connection'],
  ];

  const style = document.createElement('style');
  style.textContent = `
#hamburger-menu-panel label { display: block; margin-bottom: 8px; cursor: pointer; white-space: nowrap; }
.menu-section-label { font-size: 11px; font-weight: bold; color: #595959; text-transform: uppercase;
  letter-spacing: .03em; margin: 16px 0 8px; }
.menu-section-label:first-child { margin-top: 0; }
.menu-btn { display: block; width: 100%; box-sizing: border-box; text-align: left; background: #f3f3f3;
  border: 1px solid #ddd; border-radius: 6px; padding: 10px 12px; margin-bottom: 8px; cursor: pointer;
  font-size: 13px; }
.menu-btn:hover { background: #eaeaea; }
`;
  document.head.appendChild(style);

  const backdrop = modalBackdrop({
    id: 'hamburger-menu-backdrop',
    shade: 'rgba(0,0,0,0.3)',
    zIndex: '9998',
    onBackgroundClick: closeMenu,
  });

  // Out of view includes the shadow, which reaches 12 px past the panel's right edge.
  const CLOSED_TRANSFORM = 'translateX(calc(-100% - 12px))';
  const panel = element('div', { id: 'hamburger-menu-panel' }, {
    position: 'fixed',
    top: '0',
    left: '0',
    height: '100%',
    width: '300px',
    maxWidth: '85%',
    boxSizing: 'border-box',
    background: 'white',
    zIndex: '9999',
    boxShadow: '2px 0 10px rgba(0,0,0,0.3)',
    transform: CLOSED_TRANSFORM,
    transition: 'transform 0.25s ease',
    overflowY: 'auto',
    fontSize: '13px',
  });
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-modal', 'true');
  panel.setAttribute('aria-labelledby', 'hamburger-menu-title');
  panel.inert = true;

  const header = element(
    'div',
    {},
    {
      display: 'flex',
      justifyContent: 'space-between',
      alignItems: 'center',
      padding: '14px 16px',
      borderBottom: '1px solid #ddd',
    },
  );
  const title = element('h2', { id: 'hamburger-menu-title', textContent: 'Menu' }, { fontWeight: 'bold', fontSize: '18px', margin: '0' });
  const close = element(
    'button',
    { type: 'button', id: 'hamburger-menu-close', className: 'panel-close-button', innerHTML: '&times;' },
    { cursor: 'pointer', fontSize: '22px', lineHeight: '1', padding: '0 4px', background: 'none', border: 'none', color: 'inherit' },
  );
  close.setAttribute('aria-label', 'Close the menu');
  header.append(title, close);

  const body = element('div', {}, { padding: '12px 16px' });
  for (const [label, key] of SECTIONS) {
    const heading = element('div', { className: 'menu-section-label', textContent: label });
    const mount = element('div', { id: 'menu-section-' + key, className: 'menu-section-body' });
    body.append(heading, mount);
  }
  body.appendChild(element('div', { id: 'menu-section-footer', className: 'menu-section-body' }, { marginTop: '16px' }));

  panel.append(header, body);
  document.body.appendChild(panel);
  L.DomEvent.disableClickPropagation(panel);
  L.DomEvent.disableScrollPropagation(panel);

  const trap = trapFocus(panel, closeMenu);
  let menuButtonElement = null;
  function openMenu() {
    panel.inert = false;
    panel.style.transform = 'translateX(0)';
    backdrop.show();
    if (menuButtonElement) menuButtonElement.setAttribute('aria-expanded', 'true');
    trap.activate();
  }
  function closeMenu() {
    panel.style.transform = CLOSED_TRANSFORM;
    panel.inert = true;
    backdrop.hide();
    if (menuButtonElement) menuButtonElement.setAttribute('aria-expanded', 'false');
    trap.release();
  }
  close.addEventListener('click', closeMenu);
  pageState.menu = {
    isOpen: () => !panel.inert,
    setOpen: (open) => (open ? openMenu() : closeMenu()),
  };

  pageState.mountInMenu = function (key, content) {
    const mount = document.getElementById('menu-section-' + key);
    if (mount) mount.appendChild(content);
  };

  L.Control.HamburgerButton = L.Control.extend({
    options: { position: 'topleft' },
    onAdd: function () {
      const button = L.DomUtil.create('button', 'leaflet-bar leaflet-control leaflet-control-custom menu-open-button');
      button.type = 'button';
      button.id = 'hamburger-menu-button';
      button.innerHTML = '&#9776;';
      button.title = 'Menu';
      button.setAttribute('aria-label', 'Menu');
      button.setAttribute('aria-haspopup', 'dialog');
      button.setAttribute('aria-expanded', 'false');
      menuButtonElement = button;
      Object.assign(button.style, {
        background: 'white',
        width: '34px',
        height: '34px',
        fontSize: '18px',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        cursor: 'pointer',
        color: '#222',
        padding: '0',
      });
      L.DomEvent.disableClickPropagation(button);
      L.DomEvent.on(button, 'click', openMenu);
      return button;
    },
  });
  L.control.hamburgerButton = function (options) {
    return new L.Control.HamburgerButton(options);
  };
  L.control.hamburgerButton().addTo(map);
}
