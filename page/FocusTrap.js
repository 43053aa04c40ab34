// Keeps the keyboard inside a dialog or panel while it is open: Tab and Shift+Tab wrap around
// its controls, Escape closes it, and closing hands the focus back to where it was before.

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The controls of `container` that Tab can reach now (shown ones only).
export function focusableIn(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0 && !el.closest('[inert]'));
}

// `onEscape` closes the container; activate() when it opens, release() when it closes.
export function trapFocus(container, onEscape) {
  let before = null;
  let active = false;
  container.addEventListener('keydown', (e) => {
    if (!active) return;
    if (e.key === 'Escape') {
      // Closes this one only, not also what lies beneath it.
      e.stopPropagation();
      e.preventDefault();
      onEscape();
      return;
    }
    if (e.key !== 'Tab') return;
    const stops = focusableIn(container);
    if (stops.length === 0) {
      e.preventDefault();
      return;
    }
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    if (e.shiftKey && (at === first || !container.contains(at))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (at === last || !container.contains(at))) {
      e.preventDefault();
      first.focus();
    }
  });
  // A click elsewhere cannot take the focus out either: it comes back to the container, unless it
  // went into another dialog opened over this one.
  document.addEventListener('focusin', (e) => {
    if (active && !container.contains(e.target) && !e.target.closest('[aria-modal="true"]')) {
      const stops = focusableIn(container);
      (stops[0] || container).focus();
    }
  });
  return {
    activate() {
      if (active) return;
      active = true;
      before = document.activeElement;
      const stops = focusableIn(container);
      (stops[0] || container).focus();
    },
    release() {
      if (!active) return;
      active = false;
      if (before && document.contains(before) && typeof before.focus === 'function') before.focus();
      before = null;
    },
    isActive: () => active,
  };
}
