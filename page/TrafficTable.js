// A list of the traffic beside the map: sortable, filterable, one click from each object's popup.
// Only the rows in view exist as elements, so ten thousand objects cost what thirty do. While
// the panel is closed nothing is fetched and nothing is drawn.
(function mountTrafficTable() {
  const ROW_HEIGHT = 22;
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

  const style = document.createElement('style');
  style.textContent = `
#traffic-table-panel { position: fixed; top: 0; right: 0; bottom: 0; width: ${PANEL_WIDTH}px; max-width: 60%;
  display: none; flex-direction: column; background: white; box-shadow: -2px 0 8px rgba(0,0,0,0.25);
  z-index: 1000; font: 12px sans-serif; color: #222; }
#traffic-table-panel.open { display: flex; }
.traffic-table-bar { display: flex; align-items: center; gap: 8px; padding: 8px; border-bottom: 1px solid #ddd; }
.traffic-table-bar input { flex: 1; padding: 3px 5px; }
#traffic-table-body { flex: 1; overflow: auto; position: relative; }
.traffic-table-head, .traffic-table-row { display: grid; grid-template-columns: ${GRID}; height: ${ROW_HEIGHT}px;
  line-height: ${ROW_HEIGHT}px; min-width: max-content; }
.traffic-table-head { position: sticky; top: 0; background: #f3f3f3; font-weight: bold; z-index: 1; }
.traffic-table-head span { cursor: pointer; user-select: none; padding: 0 4px; white-space: nowrap; }
.traffic-table-row { position: absolute; left: 0; right: 0; cursor: pointer; }
.traffic-table-row span { padding: 0 4px; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
.traffic-table-row.odd { background: #f7f7f7; }
.traffic-table-row:hover { background: #eef4ff; }
.traffic-table-row.selected { background: #ffe9a8; }
.traffic-table-num { text-align: right; }
`;
  document.head.appendChild(style);

  const panel = document.createElement('div');
  panel.id = 'traffic-table-panel';
  const bar = document.createElement('div');
  bar.className = 'traffic-table-bar';
  const filter = document.createElement('input');
  filter.type = 'text';
  filter.id = 'traffic-table-filter';
  filter.placeholder = 'Filter by id, callsign or source';
  const count = document.createElement('span');
  count.id = 'traffic-table-count';
  const close = document.createElement('span');
  close.textContent = '\u00D7';
  close.title = 'Close the table (T)';
  Object.assign(close.style, { cursor: 'pointer', fontSize: '18px', padding: '0 4px' });
  bar.append(filter, count, close);

  const body = document.createElement('div');
  body.id = 'traffic-table-body';
  const head = document.createElement('div');
  head.className = 'traffic-table-head';
  const headCells = COLUMNS.map((c) => {
    const cell = document.createElement('span');
    cell.dataset.key = c.key;
    if (c.show || c.unit) cell.className = 'traffic-table-num';
    head.appendChild(cell);
    return cell;
  });
  // Holds the height of every row, so the scroll bar is that of the whole list.
  const sizer = document.createElement('div');
  sizer.style.position = 'relative';
  body.append(head, sizer);
  panel.append(bar, body);
  document.body.appendChild(panel);
  L.DomEvent.disableClickPropagation(panel);
  L.DomEvent.disableScrollPropagation(panel);

  let open = false;
  let rows = []; // the last answer
  let shown = []; // after the filters, in display order
  let sortKey = null;
  let sortDescending = false;
  let timer = null;
  let generation = 0; // answers of an earlier opening are dropped
  const pool = [];

  function hiddenByType(row) {
    return typeof entryHidden === 'function' && entryHidden(row.icon);
  }

  function text(row, column) {
    let v = row[column.key];
    if (column.key === 'sources') return v.join(', ');
    if (v === null || v === undefined) return '';
    if (column.unit) v = pageState.units[column.unit](v);
    if (column.unit === 'vertical') return pageState.units.label('vertical') === 'm/s' ? v.toFixed(1) : v.toFixed(0);
    return column.show ? column.show(v) : String(v);
  }

  function sortValue(row) {
    const v = row[sortKey];
    if (sortKey === 'sources') return v.length ? v[0].toLowerCase() : null;
    if (typeof v === 'string') return v.toLowerCase();
    return v === undefined ? null : v;
  }

  // Unknown values last in either direction; ties keep a fixed order, so rows do not jump.
  function compare(a, b) {
    const x = a.value;
    const y = b.value;
    if (x !== y) {
      if (x === null) return 1;
      if (y === null) return -1;
      const order = x < y ? -1 : 1;
      return sortDescending ? -order : order;
    }
    return a.row.unique_id < b.row.unique_id ? -1 : a.row.unique_id > b.row.unique_id ? 1 : 0;
  }

  function applyView() {
    const needle = filter.value.trim().toLowerCase();
    const kept = [];
    for (const row of rows) {
      if (hiddenByType(row)) continue;
      if (needle) {
        const hay = (row.unique_id + '\n' + (row.name || '') + '\n' + row.sources.join('\n')).toLowerCase();
        if (!hay.includes(needle)) continue;
      }
      kept.push(row);
    }
    if (sortKey) {
      const keyed = kept.map((row) => ({ row, value: sortValue(row) }));
      keyed.sort(compare);
      shown = keyed.map((k) => k.row);
    } else {
      shown = kept;
    }
    count.textContent = shown.length + ' shown, ' + (rows.length - shown.length) + ' not shown';
    sizer.style.height = shown.length * ROW_HEIGHT + 'px';
    render();
  }

  function renderHead() {
    COLUMNS.forEach((c, i) => {
      let title = c.title;
      if (c.unit) title += ' [' + pageState.units.label(c.unit) + ']';
      if (c.key === 'seen') title += ' [s]';
      if (c.key === sortKey) title += sortDescending ? ' \u25BC' : ' \u25B2';
      headCells[i].textContent = title;
    });
  }

  function rowElement(index) {
    while (pool.length <= index) {
      const el = document.createElement('div');
      el.className = 'traffic-table-row';
      for (const c of COLUMNS) {
        const cell = document.createElement('span');
        if (c.show || c.unit) cell.className = 'traffic-table-num';
        el.appendChild(cell);
      }
      sizer.appendChild(el);
      pool.push(el);
    }
    return pool[index];
  }

  // Draws the rows in view (and a few either side) into the pooled elements.
  function render() {
    if (!open) return;
    const selected = new Set(typeof openPopupIds === 'function' ? openPopupIds() : []);
    const first = Math.max(0, Math.floor(body.scrollTop / ROW_HEIGHT) - SPARE_ROWS);
    const visible = Math.ceil(body.clientHeight / ROW_HEIGHT) + 2 * SPARE_ROWS;
    const last = Math.min(shown.length, first + visible);
    let used = 0;
    for (let i = first; i < last; i++, used++) {
      const row = shown[i];
      const el = rowElement(used);
      el.style.display = '';
      el.style.top = i * ROW_HEIGHT + 'px';
      el.dataset.id = row.unique_id;
      el.classList.toggle('odd', i % 2 === 1);
      el.classList.toggle('selected', selected.has(row.unique_id));
      COLUMNS.forEach((c, k) => {
        const value = text(row, c);
        const cell = el.children[k];
        if (cell.textContent !== value) cell.textContent = value;
      });
    }
    for (let i = used; i < pool.length; i++) pool[i].style.display = 'none';
  }

  // One answer of /api/objects, drawn.
  function applyAnswer(data) {
    if (!data || !Array.isArray(data.objects)) throw new Error('answer without an object list');
    rows = data.objects.filter((row) => row && Array.isArray(row.sources));
    applyView();
  }

  async function update() {
    timer = null;
    if (!open) return;
    const mine = generation;
    try {
      const url = '/api/objects?source=' + encodeURIComponent(trafficFilter.sourceQuery);
      const resp = await fetchWithTimeout(url, UPDATE_TIMEOUT_MS);
      if (!resp.ok) throw new Error('HTTP ' + resp.status);
      const data = await resp.json();
      if (mine !== generation || !open) return;
      applyAnswer(data);
    } catch (err) {
      console.error('Traffic table update error:', err);
    } finally {
      if (mine === generation && open && timer === null) timer = setTimeout(update, POLL_INTERVAL);
    }
  }

  function setOpen(wanted) {
    if (wanted === open) return;
    open = wanted;
    generation++;
    panel.classList.toggle('open', open);
    // The map gives the panel its room.
    document.getElementById('map').style.right = open ? panel.offsetWidth + 'px' : '0';
    map.invalidateSize();
    if (open) {
      renderHead();
      applyView();
      update();
    } else {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      rows = [];
      shown = [];
    }
    document.dispatchEvent(new CustomEvent('traffictablechange', { detail: { open } }));
  }

  head.addEventListener('click', (e) => {
    const key = e.target.dataset && e.target.dataset.key;
    if (!key) return;
    if (sortKey === key) sortDescending = !sortDescending;
    else {
      sortKey = key;
      sortDescending = false;
    }
    renderHead();
    applyView();
  });
  sizer.addEventListener('click', (e) => {
    const el = e.target.closest('.traffic-table-row');
    if (el && el.dataset.id !== undefined) focusObject(el.dataset.id);
  });
  body.addEventListener('scroll', render, { passive: true });
  filter.addEventListener('input', applyView);
  close.addEventListener('click', () => setOpen(false));
  map.on('popupopen popupclose', render);
  window.addEventListener('resize', () => {
    if (open) document.getElementById('map').style.right = panel.offsetWidth + 'px';
    render();
  });
  document.addEventListener('unitschange', () => {
    if (!open) return;
    renderHead();
    render();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 't' && e.key !== 'T') return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const t = e.target;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    setOpen(!open);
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
})();
