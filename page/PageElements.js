// Building the page's elements in one expression: the element's own properties (id, type, text,
// ...) and its inline style.
export function element(tag, props, style) {
  const el = document.createElement(tag);
  Object.assign(el, props || {});
  Object.assign(el.style, style || {});
  return el;
}

// A full-width button of the menu's own look.
export function menuButton(text, props) {
  return element('button', Object.assign({ type: 'button', className: 'menu-btn', textContent: text }, props));
}

// A switch of the menu: a checkbox with its label, off at first, that calls `onChange(checked)`;
// gives the checkbox, which its owner keeps in step when the switch changes another way.
export function menuSwitch(id, text, onChange) {
  const box = element('input', { type: 'checkbox', id, checked: false });
  const label = document.createElement('label');
  label.append(box, ' ' + text);
  box.addEventListener('change', () => onChange(box.checked));
  return { label, box };
}
