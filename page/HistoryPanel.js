// The history panel (menu entry "History", key H): a past period read from the program's
// recordings and played on the map at 1x to 100x, with a time slider, pause, the traces as they
// grow and the objects where they stood; and the period's heatmap with its legend. While a period
// is shown the live markers, their popups, labels and trace are hidden, untouched: "Back to live"
// (or Escape, or closing the panel) shows them again as they were.

import { pageState } from './PageState.js';
import { element, menuButton } from './PageElements.js';
import { trapFocus } from './FocusTrap.js';
import { traceLayer } from './TraceDisplay.js';
import { fetchHistory, placeAt } from './HistoryTracks.js';
import { HistoryTraceLayer, HeatmapLayer, heatGradientCss } from './HistoryLayers.js';

const PERIODS = [
  ['hour', 'Last hour', 3600],
  ['day', 'Last day', 86400],
  ['range', 'From \u2013 to', 0],
];
const SPEEDS = [1, 2, 5, 10, 20, 50, 100];
// What the live map shows in panes of its own, hidden while a period is shown.
const LIVE_PANES = ['markerPane', 'popupPane', 'tooltipPane', 'objectLabelPane'];

const PANEL_STYLE = `
#history-panel { position: fixed; left: 50%; transform: translateX(-50%); bottom: 28px; width: 560px;
  max-width: calc(100% - 24px); box-sizing: border-box; background: white; color: #222; padding: 10px 12px;
  border-radius: 6px; box-shadow: 0 2px 10px rgba(0,0,0,0.35); z-index: 9970; font-size: 13px; display: none; }
#history-panel h2 { font-size: 15px; margin: 0 0 6px; }
#history-panel .history-row { display: flex; flex-wrap: wrap; align-items: center; gap: 6px; margin: 4px 0; }
#history-panel label { display: inline-flex; align-items: center; gap: 4px; }
#history-slider { flex: 1 1 200px; min-width: 120px; }
#history-message { color: #8a1c1c; min-height: 1em; }
#history-message.ok { color: #333; }
#history-heatmap-legend { display: none; margin-top: 4px; }
#history-heatmap-bar { height: 10px; border: 1px solid #888; margin: 2px 0; }
#history-heatmap-scale { display: flex; justify-content: space-between; color: #333; }
.night #history-panel { background: #1f2328 !important; color: #e8e8e8 !important; }
.night #history-message { color: #ffb4ab; }
.night #history-message.ok, .night #history-heatmap-scale { color: #d0d6dc; }
@media (max-width: 600px) {
  #history-panel { left: 0; right: 0; bottom: 0; transform: none; width: 100%; max-width: 100%; border-radius: 0; }
  #history-panel button, #history-panel select, #history-panel input { min-height: 44px; font-size: 16px; }
  #history-panel input[type="checkbox"] { min-width: 24px; }
}
`;

function timeText(seconds) {
  return new Date(seconds * 1000).toLocaleString([], { hour12: false });
}

// A datetime-local field's text for a time, and back (the browser's local time, to the second).
function localFieldText(seconds) {
  const d = new Date(seconds * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
function fieldSeconds(text) {
  const ms = new Date(text).getTime();
  return Number.isFinite(ms) ? ms / 1000 : NaN;
}

function labelled(text, control) {
  const label = element('label', { textContent: text + ' ' });
  label.appendChild(control);
  return label;
}

export function mountHistoryPanel() {
  const { map } = pageState;
  document.head.appendChild(element('style', { id: 'history-style', textContent: PANEL_STYLE }));

  const panel = element('div', { id: 'history-panel' });
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-labelledby', 'history-title');
  const title = element('h2', { id: 'history-title', textContent: 'History' });

  const period = element('select', { id: 'history-period' });
  for (const [value, text] of PERIODS) period.appendChild(element('option', { value, textContent: text }));
  const fromField = element('input', { type: 'datetime-local', id: 'history-from', step: '1' });
  const toField = element('input', { type: 'datetime-local', id: 'history-to', step: '1' });
  const rangeRow = element('div', { className: 'history-row' }, { display: 'none' });
  rangeRow.append(labelled('From', fromField), labelled('to', toField));
  const show = element('button', { type: 'button', id: 'history-show', textContent: 'Show' });
  const periodRow = element('div', { className: 'history-row' });
  periodRow.append(labelled('Period', period), show);

  const message = element('div', { id: 'history-message' });
  message.setAttribute('role', 'status');

  const play = element('button', { type: 'button', id: 'history-play', textContent: 'Play', disabled: true });
  const speed = element('select', { id: 'history-speed', disabled: true });
  for (const s of SPEEDS) speed.appendChild(element('option', { value: String(s), textContent: s + '\u00d7' }));
  const slider = element('input', { type: 'range', id: 'history-slider', min: '0', max: '0', step: '1', value: '0', disabled: true });
  slider.setAttribute('aria-label', 'Time in the period');
  const timeLine = element('div', { id: 'history-time' });
  const playRow = element('div', { className: 'history-row' });
  playRow.append(play, labelled('Speed', speed), slider);

  const heatBox = element('input', { type: 'checkbox', id: 'history-heatmap', disabled: true });
  const legendPeriod = element('div', { id: 'history-heatmap-period' });
  const legendBar = element('div', { id: 'history-heatmap-bar' }, { background: heatGradientCss() });
  legendBar.setAttribute('aria-hidden', 'true');
  const legendScale = element('div', { id: 'history-heatmap-scale' });
  const legendFew = element('span', { textContent: 'few' });
  const legendMany = element('span', { id: 'history-heatmap-max' });
  legendScale.append(legendFew, legendMany);
  const legend = element('div', { id: 'history-heatmap-legend' });
  legend.append(legendPeriod, legendBar, legendScale);

  const back = element('button', { type: 'button', id: 'history-back-to-live', textContent: 'Back to live' });
  const endRow = element('div', { className: 'history-row' }, { justifyContent: 'space-between' });
  endRow.append(labelled('Heatmap', heatBox), back);

  panel.append(title, periodRow, rangeRow, message, playRow, timeLine, endRow, legend);
  document.body.appendChild(panel);
  L.DomEvent.disableClickPropagation(panel);
  L.DomEvent.disableScrollPropagation(panel);

  // What is shown: the period, its tracks, the slider's time, playing or not, and the figures a
  // measurement reads (when "Show" was pressed, when its first picture was drawn).
  const history = {
    open: false,
    shown: false,
    loading: false,
    from: 0,
    to: 0,
    step: 0,
    tracks: [],
    points: 0,
    time: 0,
    playing: false,
    speed: 1,
    heatmap: false,
    requests: [], // the steps asked, in turn
    requestTimes: [], // when each was asked, ms after "Show"
    shownAt: 0,
    answeredAt: 0, // the answer read and its tracks packed
    firstFrameAt: 0,
    traces: null,
    heat: null,
    hiddenPanes: null,
    // Where each object stood at `time`: id -> [lat, lon], in the page's own figures.
    positions() {
      const out = Object.create(null);
      if (!history.traces) return out;
      for (const track of history.tracks) {
        const p = placeAt(track, history.time);
        if (p) out[track.id] = [(Math.atan(Math.sinh(Math.PI * (1 - 2 * p.y))) * 180) / Math.PI, (p.x - 0.5) * 360];
      }
      return out;
    },
  };
  pageState.history = history;

  let frameRequest = 0;
  let lastTick = 0;

  function say(text, ok) {
    message.textContent = text;
    message.className = ok ? 'ok' : '';
  }

  function hideLive() {
    if (history.hiddenPanes) return;
    history.hiddenPanes = [];
    for (const name of LIVE_PANES) {
      const pane = map.getPane(name);
      if (pane) history.hiddenPanes.push([pane, pane.style.display]);
    }
    if (traceLayer.canvas) history.hiddenPanes.push([traceLayer.canvas, traceLayer.canvas.style.display]);
    for (const [el] of history.hiddenPanes) el.style.display = 'none';
  }

  function showLive() {
    if (!history.hiddenPanes) return;
    for (const [el, display] of history.hiddenPanes) el.style.display = display;
    history.hiddenPanes = null;
    if (pageState.markerLayer && map.hasLayer(pageState.markerLayer)) pageState.markerLayer.redraw();
  }

  function setPlaying(on) {
    history.playing = on && history.shown;
    play.textContent = history.playing ? 'Pause' : 'Play';
    play.setAttribute('aria-pressed', String(history.playing));
    if (history.playing && history.time >= history.to) seek(history.from);
    cancelAnimationFrame(frameRequest);
    if (history.playing) {
      lastTick = performance.now();
      frameRequest = requestAnimationFrame(tick);
    }
  }

  function tick(now) {
    if (!history.playing) return;
    const next = Math.min(history.to, history.time + ((now - lastTick) / 1000) * history.speed);
    lastTick = now;
    seek(next);
    if (next >= history.to) setPlaying(false);
    else frameRequest = requestAnimationFrame(tick);
  }

  function seek(time) {
    history.time = Math.max(history.from, Math.min(history.to, time));
    slider.value = String(Math.round(history.time - history.from));
    const text = timeText(history.time);
    slider.setAttribute('aria-valuetext', text);
    timeLine.textContent = text;
    if (history.traces) history.traces.setTime(history.time);
  }

  function showHeatmap(on) {
    history.heatmap = on && history.shown;
    heatBox.checked = history.heatmap;
    legend.style.display = history.heatmap ? 'block' : 'none';
    if (history.heatmap && !history.heat) {
      history.heat = new HeatmapLayer(map, showLegendScale);
      history.heat.setTracks(history.tracks);
    } else if (!history.heatmap && history.heat) {
      history.heat.remove();
      history.heat = null;
    }
  }

  function showLegendScale() {
    legendPeriod.textContent = 'Positions from ' + timeText(history.from) + ' to ' + timeText(history.to);
    const max = history.heat ? history.heat.maxCount : 0;
    legendMany.textContent = max > 0 ? max + ' per cell' : 'none in view';
  }

  function periodAsked() {
    const now = Date.now() / 1000;
    const chosen = PERIODS.find(([value]) => value === period.value);
    if (chosen[2] > 0) return [now - chosen[2], now];
    return [fieldSeconds(fromField.value), fieldSeconds(toField.value)];
  }

  function setControls(enabled) {
    for (const c of [play, speed, slider, heatBox]) c.disabled = !enabled;
  }

  // Leaves what a previous period drew; the live map stays hidden.
  function clearShown() {
    setPlaying(false);
    showHeatmap(false);
    if (history.traces) history.traces.remove();
    history.traces = null;
    history.shown = false;
    history.tracks = [];
    history.points = 0;
    setControls(false);
  }

  async function showPeriod() {
    const [from, to] = periodAsked();
    if (!Number.isFinite(from) || !Number.isFinite(to) || to <= from) {
      say('Choose a period whose end comes after its start.');
      return;
    }
    const wantedHeat = history.heatmap;
    clearShown();
    history.shownAt = performance.now();
    history.firstFrameAt = 0;
    history.requests = [];
    history.requestTimes = [];
    history.loading = true;
    show.disabled = true;
    say('Reading the period\u2026', true);
    let answer;
    try {
      answer = await fetchHistory(from, to, null, (step) => {
        history.requests.push(step);
        history.requestTimes.push(performance.now() - history.shownAt);
      });
    } catch (err) {
      answer = { status: 0, error: 'the program did not answer (' + err.message + ')' };
    } finally {
      history.loading = false;
      show.disabled = false;
    }
    history.answeredAt = performance.now();
    if (!history.open) return;
    if (answer.error) {
      say((answer.status === 404 ? 'Nothing recorded: ' : 'No history: ') + answer.error + '.');
      pageState.publish('history', { error: answer.error, status: answer.status });
      return;
    }
    Object.assign(history, { from, to, step: answer.step, tracks: answer.tracks, points: answer.points, shown: true });
    hideLive();
    slider.max = String(Math.round(to - from));
    history.traces = new HistoryTraceLayer(map);
    history.traces.setTracks(history.tracks, from);
    seek(from);
    if (wantedHeat) showHeatmap(true);
    history.firstFrameAt = performance.now();
    setControls(true);
    const every = answer.step > 0 ? ', a position every ' + answer.step + ' s' : '';
    say(answer.tracks.length + ' objects, ' + answer.points + ' positions' + every + '.', true);
    pageState.publish('history', { shown: true });
  }

  // Back to what the live map showed when the period was first shown.
  function backToLive() {
    clearShown();
    showLive();
    say('');
    timeLine.textContent = '';
    pageState.publish('history', { shown: false });
  }

  const trap = trapFocus(panel, () => setOpen(false));
  function setOpen(open) {
    if (open === history.open) return;
    history.open = open;
    if (open) {
      if (pageState.menu && pageState.menu.isOpen()) pageState.menu.setOpen(false);
      panel.style.display = 'block';
      trap.activate();
    } else {
      backToLive();
      panel.style.display = 'none';
      trap.release();
    }
    pageState.publish('historyPanel', { open });
  }

  period.addEventListener('change', () => {
    const range = period.value === 'range';
    rangeRow.style.display = range ? 'flex' : 'none';
    if (range && !fromField.value) {
      const now = Date.now() / 1000;
      fromField.value = localFieldText(now - 3600);
      toField.value = localFieldText(now);
    }
  });
  show.addEventListener('click', showPeriod);
  play.addEventListener('click', () => setPlaying(!history.playing));
  speed.addEventListener('change', () => (history.speed = Number(speed.value) || 1));
  slider.addEventListener('input', () => seek(history.from + Number(slider.value)));
  heatBox.addEventListener('change', () => showHeatmap(heatBox.checked));
  back.addEventListener('click', () => setOpen(false));

  pageState.historyPanel = {
    isOpen: () => history.open,
    setOpen,
    show: showPeriod,
    setPlaying,
    seek,
    setSpeed(s) {
      speed.value = String(s);
      history.speed = s;
    },
    showHeatmap,
  };

  const button = menuButton('History', { id: 'history-open' });
  button.addEventListener('click', () => setOpen(true));
  pageState.mountInMenu('tools', button);
}
