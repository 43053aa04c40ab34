// Downloads of what the map shows, as plain links to the server's export: one object's track from
// its popup, every current object from the menu, each as GeoJSON, KML or CSV.

import { pageState } from './PageState.js';
import { element } from './PageElements.js';

export const EXPORT_FORMATS = [
  ['geojson', 'GeoJSON'],
  ['kml', 'KML'],
  ['csv', 'CSV'],
];

export function exportUrl(format, id) {
  return '/api/export?format=' + format + (id === undefined ? '' : '&id=' + encodeURIComponent(id));
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// The popup's line of links to the object's track (ids come from the air: escaped for the markup).
export function trackExportHtml(id) {
  const links = EXPORT_FORMATS.map(
    ([format, name]) => `<a class="export-link" href="${escapeHtml(exportUrl(format, id))}" download>${name}</a>`,
  );
  return `<div class="popup-export"><span class="popup-export-label">Track:</span> ${links.join(' ')}</div>`;
}

const EXPORT_STYLE = `
.popup-export { margin-top: 6px; }
.popup-export .export-link { margin-right: 8px; }
#menu-export-links .export-link { margin-right: 10px; }
@media (max-width: 600px) {
  /* The popup takes the width of its widest line: the links, below their label, take the width the
     object's text gives and wrap within it. */
  .popup-export { width: 0; min-width: 100%; }
  .popup-export-label { display: block; }
  .popup-export .export-link { margin-right: 4px; }
  .export-link { display: inline-flex; align-items: center; min-height: 44px; min-width: 44px; }
}
`;

export function mountExportLinks() {
  document.head.appendChild(element('style', { id: 'export-style', textContent: EXPORT_STYLE }));
  const row = element('div', { id: 'menu-export-links' }, { margin: '4px 0' });
  row.append('Export the objects: ');
  for (const [format, name] of EXPORT_FORMATS) {
    const link = element('a', { className: 'export-link', href: exportUrl(format), textContent: name });
    link.setAttribute('download', '');
    row.append(link, ' ');
  }
  pageState.mountInMenu('tools', row);
}
