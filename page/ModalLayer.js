// A layer over the whole window that dims what lies below it and closes when its own background is
// clicked. The menu's backdrop is one; the dialogs (the about box, the log viewer) sit centred on
// one, their content above a "Close" button.

import { element } from './PageElements.js';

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
// (of its "Close" button), closeGap (the space above that button).
export function modalDialog(options) {
  const backdrop = modalBackdrop({
    id: options.id,
    shade: 'rgba(0,0,0,0.4)',
    zIndex: options.zIndex,
    shownAs: 'flex',
    style: { alignItems: 'center', justifyContent: 'center' },
  });
  const close = element('button', { type: 'button', id: options.closeId, textContent: 'Close' }, { padding: '4px 10px' });
  close.addEventListener('click', backdrop.hide);
  const actions = element('div', {}, { textAlign: 'right', marginTop: options.closeGap });
  actions.appendChild(close);
  const dialog = element('div', {}, options.dialogStyle);
  dialog.append(...options.content, actions);
  backdrop.element.appendChild(dialog);
  return { show: backdrop.show, hide: backdrop.hide };
}
