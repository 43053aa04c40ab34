// A list of the traffic beside the map: sortable, filterable, one click from each object's popup.
// The server sorts, filters and cuts the list; only the rows in view (and a screenful either
// side) travel and only those in view exist as elements, so ten thousand objects cost what
// thirty do. While the panel is closed nothing is fetched and nothing is drawn.

import { pageState } from './PageState.js';
import { fetchWithTimeout } from './ServerRequests.js';
import { ICON_FILTER_FIELD } from './IconKeys.js';
import { pageConfig } from './PageConfig.js';

export function mountTrafficTable() {
  const { map, trafficFilter } = pageState;
  // A row is a finger's height on a narrow screen, where the panel covers the map and the columns
  // that do not fit are left out.
  const ROW_HEIGHT = 22;
  const TOUCH_ROW_HEIGHT = 44;
  const NARROW = window.matchMedia('(max-width: 600px)');
  const NARROW_HIDDEN = new Set(['vertical_rate', 'track', 'squawk', 'sources', 'seen']);
  const SPARE_ROWS = 4;
  const PANEL_WIDTH = 700;
  const UPDATE_TIMEOUT_MS = 8000;

  const fixed = (digits) => (v) => v.toFixed(digits);
  // key, heading, width, how a value is shown; numbers go through the chosen unit where there is one.
  const COLUMNS = [
    { key: 'system', title: 'System', width: 64 },
    { key: 'unique_id', title: 'ID', width: 96 },
    { key: 'name', title: 'Callsign', width: 80 },
    { key: 'altitude', title: 'Alt', unit: 'altitude', width: 64, show: fixed(0) },
    { key: 'speed', title: 'GS', unit: 'speed', width: 60, show: fixed(0) },
    { key: 'vertical_rate', title: 'V/S', unit: 'vertical', width: 86 },
    { key: 'track', title: 'Trk', width: 40, show: fixed(0) },
    { key: 'squawk', title: 'Sqk', width: 42 },
    { key: 'sources', title: 'Source', width: 100 },
    { key: 'seen', title: 'Seen', width: 60, show: fixed(0) },
  ];
  const GRID = COLUMNS.map((c) => c.width + 'px').join(' ');
  const NARROW_GRID = COLUMNS.filter((c) => !NARROW_HIDDEN.has(c.key))
    .map((c) => 'minmax(0, ' + c.width + 'fr)')
    .join(' ');
  const narrowColumnRules = [...NARROW_HIDDEN].map((key) => '.traffic-table-col-' + key).join(', ') + ' { display: none; }';

  const style = document.createElement('style');
  style.textContent = `
#traffic-table-panel { position: fixed; top: 0; right: 0; bottom: 0; width: ${PANEL_WIDTH}px; max-width: 60%;
  display: none; flex-direction: column; background: white; box-shadow: -2px 0 8px rgba(0,0,0,0.25);
  z-index: 1000; font: 12px sans-serif; color: #222; }
#traffic-table-panel.open { display: flex; }
.traffic-table-bar { display: flex; align-items: center; gap: 8px; padding: 8px; border-bottom: 1px solid #ddd; }
.traffic-table-bar input { flex: 1; padding: 3px 5px; min-width: 0; }
#traffic-table-body { flex: 1; overflow: auto; position: relative; }
.traffic-table-head, .traffic-table-row { display: grid; grid-template-columns: ${GRID}; height: var(--traffic-row-height, ${ROW_HEIGHT}px);
  line-height: var(--traffic-row-height, ${ROW_HEIGHT}px); min-width: max-content; }
.traffic-table-row:focus-visible, .traffic-table-head span:focus-visible { outline: 2px solid #1a56c4; outline-offset: -2px; }
.traffic-table-head { position: sticky; top: 0; background: #f3f3f3; font-weight: bold; z-index: 1; }
.traffic-table-head span { cursor: pointer; user-select: none; padding: 0 4px; white-space: nowrap; }
.traffic-table-row { position: absolute; left: 0; right: 0; cursor: pointer; }
.traffic-table-row span { padding: 0 4px; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
.traffic-table-row.odd { background: #f7f7f7; }
.traffic-table-row:hover { background: #eef4ff; }
.traffic-table-row.selected { background: #ffe9a8; }
.traffic-table-num { text-align: right; }
.traffic-table-row .traffic-table-id { display: flex; align-items: center; gap: 4px; }
.traffic-table-row .traffic-table-id span { padding: 0; min-width: 0; }
.traffic-table-row.no-fix { color: #777; }
.traffic-table-row .traffic-table-id .traffic-table-nofix { display: none; flex: none; padding: 0 3px; border-radius: 3px;
  background: #e4e4e4; color: #555; font-size: 10px; line-height: 14px; }
.traffic-table-row.no-fix .traffic-table-id .traffic-table-nofix { display: inline-block; }
@keyframes traffic-table-slide-in { from { transform: translateX(100%); } to { transform: translateX(0); } }
@media (max-width: 600px) {
  #traffic-table-panel { width: 100%; max-width: 100%; font-size: 14px; }
  #traffic-table-panel.open { animation: traffic-table-slide-in 0.2s ease-out; }
  .traffic-table-bar { flex-wrap: wrap; row-gap: 2px; }
  .traffic-table-bar input { min-height: 44px; box-sizing: border-box; font-size: 16px; }
  #traffic-table-count { order: 1; flex-basis: 100%; }
  .traffic-table-head, .traffic-table-row { grid-template-columns: ${NARROW_GRID}; min-width: 0; }
  ${narrowColumnRules}
}
`;
  document.head.appendChild(style);

  const panel = document.createElement('div');
  panel.id = 'traffic-table-panel';
  panel.setAttribute('role', 'region');
  panel.setAttribute('aria-label', 'Traffic table');
  const bar = document.createElement('div');
  bar.className = 'traffic-table-bar';
  const filter = document.createElement('input');
  filter.type = 'text';
  filter.id = 'traffic-table-filter';
  filter.placeholder = 'Filter by id, callsign or source';
  filter.setAttribute('aria-label', 'Filter the table by id, callsign or source');
  const count = document.createElement('span');
  count.id = 'traffic-table-count';
  count.setAttribute('aria-live', 'polite');
  const close = document.createElement('button');
  close.type = 'button';
  close.id = 'traffic-table-close';
  close.className = 'panel-close-button';
  close.textContent = '\u00D7';
  close.title = 'Close the table (T)';
  close.setAttribute('aria-label', 'Close the table');
  Object.assign(close.style, { cursor: 'pointer', fontSize: '18px', padding: '0 4px', background: 'none', border: 'none', color: 'inherit' });
  bar.append(filter, count, close);

  const body = document.createElement('div');
  body.id = 'traffic-table-body';
  // A table to assistive technology, though only the rows in view exist: aria-rowcount and
  // aria-rowindex say where they stand in the whole list. It scrolls, so it takes the focus.
  body.setAttribute('role', 'table');
  body.setAttribute('aria-label', 'Traffic');
  body.tabIndex = 0;
  const head = document.createElement('div');
  head.className = 'traffic-table-head';
  head.setAttribute('role', 'row');
  head.setAttribute('aria-rowindex', '1');
  const headCells = COLUMNS.map((c) => {
    const cell = document.createElement('span');
    cell.dataset.key = c.key;
    cell.className = 'traffic-table-col-' + c.key + (c.show || c.unit ? ' traffic-table-num' : '');
    cell.setAttribute('role', 'columnheader');
    // A heading sorts: reachable by Tab, Enter or Space as a click.
    cell.tabIndex = 0;
    head.appendChild(cell);
    return cell;
  });
  // Holds the height of every row, so the scroll bar is that of the whole list.
  const sizer = document.createElement('div');
  sizer.style.position = 'relative';
  sizer.setAttribute('role', 'rowgroup');
  body.append(head, sizer);
  panel.append(bar, body);
  document.body.appendChild(panel);
  L.DomEvent.disableClickPropagation(panel);
  L.DomEvent.disableScrollPropagation(panel);

  let open = false;
  // The server sorts, filters and cuts the list: the page holds the rows in view and a screenful
  // either side (`rows`, the shown rows from `rowsOffset` on) and the counts.
  let rows = [];
  let rowsOffset = 0;
  let shownCount = 0;
  let notShownCount = 0;
  let rowHeight = ROW_HEIGHT;
  let sortKey = null;
  let sortDescending = false;
  let timer = null;
  let inFlight = false;
  let askAgain = false; // the view changed while an answer was on its way
  let revealId = null; // a popup opened: its row is scrolled into view once the answer says where
  let generation = 0; // answers of an earlier opening are dropped
  const pool = [];

  // The icons the type switches hide, for the server to leave out.
  function hiddenIcons() {
    const hidden = [];
    for (const [icon, field] of ICON_FILTER_FIELD) if (!trafficFilter[field]) hidden.push(icon);
    return hidden;
  }

  function text(row, column) {
    let v = row[column.key];
    if (column.key === 'sources') return v.join(', ');
    // Who the aircraft is, where the program's aircraft database knows it: "DLH4XY · D-AIPA · A320".
    if (column.key === 'name') return [v, row.registration, row.type_code].filter((t) => t).join(' \u00b7 ');
    if (v === null || v === undefined) return '';
    if (column.unit) v = pageState.units[column.unit](v);
    if (column.unit === 'vertical') return pageState.units.label('vertical') === 'm/s' ? v.toFixed(1) : v.toFixed(0);
    return column.show ? column.show(v) : String(v);
  }

  // The rows in view, by index among the shown ones.
  function viewRange() {
    const first = Math.max(0, Math.floor(body.scrollTop / rowHeight) - SPARE_ROWS);
    const visible = Math.ceil(body.clientHeight / rowHeight) + 2 * SPARE_ROWS;
    return { first, last: first + visible };
  }

  function query() {
    const { first, last } = viewRange();
    const margin = last - first; // a screenful either side, so a scroll draws at once
    const offset = Math.max(0, first - margin);
    const params = new URLSearchParams();
    params.set('source', trafficFilter.sourceQuery);
    if (sortKey) {
      params.set('sort', sortKey);
      params.set('order', sortDescending ? 'desc' : 'asc');
    }
    const needle = filter.value.trim();
    if (needle) params.set('filter', needle);
    const hidden = hiddenIcons();
    if (hidden.length) params.set('hide', hidden.join(','));
    params.set('offset', String(offset));
    params.set('count', String(Math.min(1000, last + margin - offset)));
    for (const id of pageState.openPopupIds()) params.append('locate', id);
    return '/api/objects?' + params.toString();
  }

  // Whether the rows held cover the rows in view.
  function covered() {
    const { first, last } = viewRange();
    return first >= rowsOffset && Math.min(last, shownCount) <= rowsOffset + rows.length;
  }

  function showCounts(shown, notShown) {
    shownCount = shown;
    notShownCount = notShown;
    body.setAttribute('aria-rowcount', String(shown + 1));
    count.textContent = shown + ' shown, ' + notShown + ' not shown';
    sizer.style.height = shown * rowHeight + 'px';
  }

  function renderHead() {
    COLUMNS.forEach((c, i) => {
      let title = c.title;
      if (c.unit) title += ' [' + pageState.units.label(c.unit) + ']';
      if (c.key === 'seen') title += ' [s]';
      if (c.key === sortKey) title += sortDescending ? ' \u25BC' : ' \u25B2';
      headCells[i].textContent = title;
      if (c.key === sortKey) headCells[i].setAttribute('aria-sort', sortDescending ? 'descending' : 'ascending');
      else headCells[i].removeAttribute('aria-sort');
    });
  }

  // A row's cells; the id cell holds the id and, for an object without a position fix, a tag
  // that says so (the id is cut short before the tag is).
  function rowElement(index) {
    while (pool.length <= index) {
      const el = document.createElement('div');
      el.className = 'traffic-table-row';
      el.setAttribute('role', 'row');
      // Enter on a row opens its object's popup, as a click does.
      el.tabIndex = 0;
      el.texts = [];
      for (const c of COLUMNS) {
        const cell = document.createElement('span');
        cell.setAttribute('role', 'cell');
        cell.className = 'traffic-table-col-' + c.key + (c.show || c.unit ? ' traffic-table-num' : '');
        el.appendChild(cell);
        if (c.key !== 'unique_id') {
          el.texts.push(cell);
          continue;
        }
        cell.className = 'traffic-table-col-' + c.key + ' traffic-table-id';
        const id = document.createElement('span');
        el.noFixTag = document.createElement('span');
        el.noFixTag.className = 'traffic-table-nofix';
        cell.append(id, el.noFixTag);
        el.texts.push(id);
      }
      sizer.appendChild(el);
      pool.push(el);
    }
    return pool[index];
  }

  // Draws the rows in view (and a few either side) into the pooled elements; rows not yet
  // answered stay empty until the answer for them comes.
  function render() {
    if (!open) return;
    const selected = new Set(pageState.openPopupIds());
    const { first } = viewRange();
    const last = Math.min(shownCount, viewRange().last);
    let used = 0;
    for (let i = first; i < last; i++) {
      const row = rows[i - rowsOffset];
      if (!row) continue;
      const el = rowElement(used++);
      el.style.display = '';
      el.style.top = i * rowHeight + 'px';
      el.dataset.id = row.unique_id;
      el.setAttribute('aria-rowindex', String(i + 2));
      el.classList.toggle('odd', i % 2 === 1);
      el.classList.toggle('selected', selected.has(row.unique_id));
      // The rows come without positions: the live traffic says which objects have no fix.
      const noFix = pageState.unfixedObjects.has(row.unique_id);
      el.classList.toggle('no-fix', noFix);
      el.title = noFix ? 'No position fix: not on the map' : '';
      // Only a tag that shows has text: the row's text is what the user reads.
      el.noFixTag.textContent = noFix ? 'no fix' : '';
      COLUMNS.forEach((c, k) => {
        const value = text(row, c);
        const cell = el.texts[k];
        if (cell.textContent !== value) cell.textContent = value;
      });
    }
    for (let i = used; i < pool.length; i++) pool[i].style.display = 'none';
  }

  // Scrolls the row at `index` into view when it is not.
  function reveal(index) {
    const top = index * rowHeight;
    const headHeight = head.offsetHeight;
    if (top < body.scrollTop || top + rowHeight > body.scrollTop + body.clientHeight - headHeight)
      body.scrollTop = Math.max(0, top - (body.clientHeight - headHeight) / 2);
  }

  // One answer of /api/objects, drawn.
  function applyAnswer(data) {
    if (!data || !Array.isArray(data.objects)) throw new Error('answer without an object list');
    const whole = (n) => Number.isInteger(n) && n >= 0;
    if (!whole(data.offset) || !whole(data.shown) || !whole(data.not_shown)) throw new Error('answer without its counts');
    rows = data.objects.filter((row) => row && Array.isArray(row.sources));
    rowsOffset = data.offset;
    showCounts(data.shown, data.not_shown);
    if (revealId !== null && Array.isArray(data.positions)) {
      const place = data.positions.find((p) => p && p.unique_id === revealId);
      if (place && whole(place.index)) {
        revealId = null;
        reveal(place.index);
        // The row may lie beyond the rows held: ask for the rows now in view.
        if (!covered()) askSoon();
      }
    }
    render();
  }

  async function update() {
    timer = null;
    if (!open) return;
    const mine = generation;
    inFlight = true;
    askAgain = false;
    try {
      const resp = await fetchWithTimeout(query(), UPDATE_TIMEOUT_MS);
      if (!resp.ok) throw new Error('HTTP ' + resp.status);
      const data = await resp.json();
      if (mine !== generation || !open) return;
      applyAnswer(data);
    } catch (err) {
      console.error('Traffic table update error:', err);
    } finally {
      if (mine === generation) inFlight = false;
      if (mine === generation && open && timer === null) timer = setTimeout(update, askAgain ? 0 : pageConfig.pollInterval);
    }
  }

  // The sort, the filter or the rows in view changed: ask now rather than at the next poll.
  function askSoon() {
    if (!open) return;
    if (inFlight) {
      askAgain = true;
      return;
    }
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(update, 0);
  }

  function setOpen(wanted) {
    if (wanted === open) return;
    open = wanted;
    generation++;
    panel.classList.toggle('open', open);
    fitToScreen();
    map.invalidateSize();
    if (timer !== null) clearTimeout(timer);
    timer = null;
    inFlight = false;
    rows = [];
    rowsOffset = 0;
    revealId = null;
    if (open) {
      renderHead();
      render();
      update();
    }
    pageState.publish('trafficTable', { open });
  }

  // The map gives the panel its room, except on a narrow screen, where the panel covers the map.
  function fitToScreen() {
    const height = NARROW.matches ? TOUCH_ROW_HEIGHT : ROW_HEIGHT;
    if (height !== rowHeight) {
      rowHeight = height;
      panel.style.setProperty('--traffic-row-height', rowHeight + 'px');
      showCounts(shownCount, notShownCount);
    }
    document.getElementById('map').style.right = open && !NARROW.matches ? panel.offsetWidth + 'px' : '0';
  }

  function sortBy(key) {
    if (sortKey === key) sortDescending = !sortDescending;
    else {
      sortKey = key;
      sortDescending = false;
    }
    renderHead();
    askSoon();
  }
  head.addEventListener('click', (e) => {
    const key = e.target.dataset && e.target.dataset.key;
    if (key) sortBy(key);
  });
  head.addEventListener('keydown', (e) => {
    const key = e.target.dataset && e.target.dataset.key;
    if (!key || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    sortBy(key);
  });
  sizer.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const el = e.target.closest('.traffic-table-row');
    if (el && el.dataset.id !== undefined) pageState.focusObject(el.dataset.id);
  });
  sizer.addEventListener('click', (e) => {
    const el = e.target.closest('.traffic-table-row');
    if (el && el.dataset.id !== undefined) pageState.focusObject(el.dataset.id);
  });
  body.addEventListener(
    'scroll',
    () => {
      render();
      if (!covered()) askSoon();
    },
    { passive: true },
  );
  filter.addEventListener('input', () => {
    body.scrollTop = 0;
    askSoon();
  });
  close.addEventListener('click', () => setOpen(false));
  map.on('popupopen', () => {
    render();
    // The answer says where the object's row is; it is brought into view once.
    const ids = pageState.openPopupIds();
    revealId = ids.length ? ids[ids.length - 1] : null;
    if (revealId !== null) askSoon();
  });
  map.on('popupclose', render);
  window.addEventListener('resize', () => {
    fitToScreen();
    render();
    if (open && !covered()) askSoon();
  });
  pageState.subscribe('units', () => {
    if (!open) return;
    renderHead();
    render();
  });

  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'menu-btn';
  button.id = 'traffic-table-button';
  button.textContent = 'Traffic table (T)';
  L.DomEvent.disableClickPropagation(button);
  button.addEventListener('click', () => setOpen(!open));
  pageState.mountInMenu('display', button);

  pageState.trafficTable = { isOpen: () => open, setOpen, applyAnswer };
}
