// Finds objects by their popup text on the server and steps through the matches.

import { pageState } from './PageState.js';
import { element } from './PageElements.js';
import { fetchJson } from './ServerRequests.js';

export function mountSearchPopupControl() {
  const { map, aircraftMarkers, trafficFilter } = pageState;
  const SEARCH_TIMEOUT_MS = 8000;

  L.Control.SearchPopup = L.Control.extend({
    options: { position: 'topright' },
    onAdd: function () {
      const box = L.DomUtil.create('div', 'leaflet-bar leaflet-control leaflet-control-custom');
      box.id = 'popup-search-box';
      box.setAttribute('role', 'search');
      Object.assign(box.style, { background: 'white', padding: '6px', width: '250px' });
      const title = element('div', { textContent: 'Find Aircraft' }, { fontWeight: 'bold', marginBottom: '5px' });
      const row = element('div');
      const input = element(
        'input',
        {
          type: 'text',
          id: 'popup-search-input',
          placeholder: 'Find Aircraft...',
          title: 'Search inside aircraft popup information',
        },
        { width: '150px', padding: '4px' },
      );
      const find = element(
        'button',
        { type: 'button', id: 'popup-search-button', textContent: 'Find' },
        { padding: '4px 7px', marginLeft: '4px' },
      );
      input.setAttribute('aria-label', 'Find aircraft by their popup text (key /)');
      row.append(input, find);
      const result = element('div', { id: 'popup-search-result' }, { marginTop: '5px', fontSize: '12px' });
      result.setAttribute('aria-live', 'polite');
      const nav = element('div', { id: 'popup-search-navigation' }, { display: 'none', marginTop: '5px' });
      const prev = element(
        'button',
        { type: 'button', id: 'popup-search-prev', textContent: '\u25C0 Previous' },
        { padding: '3px 7px' },
      );
      const next = element(
        'button',
        { type: 'button', id: 'popup-search-next', textContent: 'Next \u25B6' },
        { padding: '3px 7px' },
      );
      nav.append(prev, next);
      box.append(title, row, result, nav);
      L.DomEvent.disableClickPropagation(box);
      L.DomEvent.disableScrollPropagation(box);

      function openCurrentMatch() {
        if (pageState.searchIndex < 0 || pageState.searchIndex >= pageState.searchMatches.length) return;
        if (!pageState.focusObject(pageState.searchMatches[pageState.searchIndex])) return;
        result.textContent = 'Match ' + (pageState.searchIndex + 1) + ' of ' + pageState.searchMatches.length;
      }

      function showMatches(ids) {
        pageState.searchMatches = ids;
        if (ids.length === 0) {
          result.textContent = 'No matching aircraft.';
          nav.style.display = 'none';
          pageState.searchIndex = -1;
          pageState.closeResultPopup();
          return;
        }
        pageState.searchIndex = 0;
        nav.style.display = 'block';
        openCurrentMatch();
      }

      async function runSearch() {
        const text = input.value.trim().toLowerCase();
        if (!text) {
          result.textContent = 'Enter search text.';
          nav.style.display = 'none';
          pageState.searchMatches = [];
          pageState.searchIndex = -1;
          pageState.closeResultPopup();
          return;
        }
        try {
          const url =
            '/api/search?q=' + encodeURIComponent(text) +
            '&source=' + encodeURIComponent(trafficFilter.sourceQuery);
          const data = await fetchJson(url, SEARCH_TIMEOUT_MS);
          const ids = (Array.isArray(data.ids) ? data.ids : []).map(String).filter((id) => aircraftMarkers[id]);
          showMatches(ids);
        } catch (err) {
          result.textContent = 'Search failed.';
          console.error('Search error:', err);
        }
      }

      // Other controls (the alert banner) centre on an object through here; false when the
      // object is not on the page.
      pageState.showObjectOnMap = function (id) {
        if (!aircraftMarkers[id]) return false;
        showMatches([id]);
        nav.style.display = 'none';
        return true;
      };

      find.addEventListener('click', runSearch);
      input.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter') return;
        e.preventDefault();
        runSearch();
      });
      next.addEventListener('click', () => {
        if (pageState.searchMatches.length === 0) return;
        pageState.searchIndex = (pageState.searchIndex + 1) % pageState.searchMatches.length;
        openCurrentMatch();
      });
      prev.addEventListener('click', () => {
        if (pageState.searchMatches.length === 0) return;
        pageState.searchIndex = (pageState.searchIndex - 1 + pageState.searchMatches.length) % pageState.searchMatches.length;
        openCurrentMatch();
      });
      return box;
    },
  });
  L.control.searchPopup = function (options) {
    return new L.Control.SearchPopup(options);
  };
  L.control.searchPopup().addTo(map);
}
