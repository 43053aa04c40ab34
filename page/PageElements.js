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
