// A layer over the whole window that dims what lies below it and closes when its own background is
// clicked. The menu's backdrop is one; the dialogs (the about box, the log viewer) sit centred on
// one, their content above a "Close" button.

import { element } from './PageElements.js';
import { trapFocus } from './FocusTrap.js';

// options: id, shade (its background), zIndex, shownAs (its display while shown, 'block' if not
// given), style (more of its style), onBackgroundClick (what a click on it does; it hides itself
// if not given).
export function modalBackdrop(options) {
  const layer = element(
    'div',
    { id: options.id },
    Object.assign(
      {
        display: 'none',
        position: 'fixed',
        top: '0',
        left: '0',
        right: '0',
        bottom: '0',
        background: options.shade,
        zIndex: options.zIndex,
      },
      options.style,
    ),
  );
  document.body.appendChild(layer);
  const backdrop = {
    element: layer,
    show() {
      layer.style.display = options.shownAs || 'block';
    },
    hide() {
      layer.style.display = 'none';
    },
  };
  // Only the layer itself: a click inside a dialog on it reaches here too.
  layer.addEventListener('click', (e) => {
    if (e.target === layer) (options.onBackgroundClick || backdrop.hide)();
  });
  return backdrop;
}

// options: id (of the backdrop), zIndex, dialogStyle, content (the dialog's elements), closeId
// (of its "Close" button), closeGap (the space above that button), label (its name to assistive
// technology). While it is shown the keyboard stays inside it and Escape closes it.
export function modalDialog(options) {
  const backdrop = modalBackdrop({
    id: options.id,
    shade: 'rgba(0,0,0,0.4)',
    zIndex: options.zIndex,
    shownAs: 'flex',
    style: { alignItems: 'center', justifyContent: 'center' },
    onBackgroundClick: () => hide(),
  });
  const close = element('button', { type: 'button', id: options.closeId, textContent: 'Close' }, { padding: '4px 10px' });
  close.className = 'dialog-close-button';
  close.addEventListener('click', () => hide());
  const actions = element('div', {}, { textAlign: 'right', marginTop: options.closeGap });
  actions.appendChild(close);
  const dialog = element('div', { className: 'page-dialog' }, options.dialogStyle);
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  if (options.label) dialog.setAttribute('aria-label', options.label);
  dialog.append(...options.content, actions);
  backdrop.element.appendChild(dialog);
  const trap = trapFocus(dialog, () => hide());
  function show() {
    backdrop.show();
    trap.activate();
  }
  function hide() {
    backdrop.hide();
    trap.release();
  }
  return { show, hide, isOpen: () => trap.isActive(), element: dialog };
}
