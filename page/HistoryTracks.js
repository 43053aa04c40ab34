// A past period's tracks as /api/history answers them, kept as typed arrays (times, positions in
// mercator units, altitudes), and where each object stood at a given time. The step asked for
// follows the period's length so that the answer stays small; an answer too large for the server
// (413) is asked again with a coarser step.

import { fetchWithTimeout } from './ServerRequests.js';
import { mercatorX, mercatorY } from './CanvasMarkerLayer.js';

// About this many points per track at most, whatever the period.
export const POINTS_PER_TRACK = 1500;
// Reading a day of a busy station takes the server a while; the page waits longer than for live data.
const HISTORY_TIMEOUT_MS = 60000;
const MAX_TRIES = 6;
const COARSER = 4;
// Two points further apart than this (seconds, or three steps where that is more) are not joined:
// the object was out of reach meanwhile.
const GAP_SECONDS = 60;

export function stepFor(seconds) {
  return Math.max(0, Math.floor(seconds / POINTS_PER_TRACK));
}

// The server's reason, when it gave one as {"detail": ...}.
async function detailOf(resp) {
  try {
    const body = await resp.json();
    return body && typeof body.detail === 'string' ? body : {};
  } catch (err) {
    return {};
  }
}

// { tracks, step, points } of the period, or { error: text, status } when the server gives none.
// `onTry(step)` hears each request.
export async function fetchHistory(from, to, box, onTry) {
  let step = stepFor(to - from);
  for (let attempt = 0; attempt < MAX_TRIES; attempt++) {
    if (onTry) onTry(step);
    let url = '/api/history?from=' + Math.floor(from) + '&to=' + Math.ceil(to) + '&step=' + step;
    if (box) url += '&bbox=' + box.map((v) => v.toFixed(4)).join(',');
    const resp = await fetchWithTimeout(url, HISTORY_TIMEOUT_MS);
    if (resp.status === 413) {
      step = Math.max(1, step) * COARSER;
      continue;
    }
    if (!resp.ok) {
      const body = await detailOf(resp);
      return { status: resp.status, error: body.detail || 'HTTP ' + resp.status };
    }
    const data = await resp.json();
    return Object.assign({ step: Number(data.step) || step }, packTracks(data.tracks, Number(data.step) || step));
  }
  return { status: 413, error: 'the period holds too many positions even at one per ' + step + ' s' };
}

// The answer's tracks as typed arrays; points in time order, those without a number left out.
export function packTracks(list, step) {
  const tracks = [];
  let points = 0;
  const gap = Math.max(GAP_SECONDS, 3 * (step || 0));
  for (const entry of Array.isArray(list) ? list : []) {
    const raw = Array.isArray(entry.points) ? entry.points.filter((p) => Number.isFinite(p[0]) && Number.isFinite(p[1]) && Number.isFinite(p[2])) : [];
    if (raw.length === 0) continue;
    raw.sort((a, b) => a[0] - b[0]);
    const n = raw.length;
    const t = new Float64Array(n);
    const mx = new Float64Array(n);
    const my = new Float64Array(n);
    const alt = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      const p = raw[i];
      t[i] = p[0];
      mx[i] = mercatorX(p[2]);
      my[i] = mercatorY(p[1]);
      alt[i] = typeof p[3] === 'number' ? p[3] : NaN;
    }
    tracks.push({ id: String(entry.unique_id), icon: entry.icon, t, mx, my, alt, gap });
    points += n;
  }
  return { tracks, points };
}

// The index of the last point at or before `time`, -1 when the track begins later.
export function indexAt(track, time) {
  const t = track.t;
  let lo = 0;
  let hi = t.length - 1;
  if (hi < 0 || t[0] > time) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (t[mid] <= time) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Where the object stood at `time` ({ x, y, alt } in mercator units, between two points in
// proportion), or null when it was not heard about then.
export function placeAt(track, time, index) {
  const i = index === undefined ? indexAt(track, time) : index;
  if (i < 0) return null;
  const t = track.t;
  if (i + 1 < t.length && t[i + 1] - t[i] <= track.gap) {
    const f = (time - t[i]) / (t[i + 1] - t[i]);
    return {
      x: track.mx[i] + (track.mx[i + 1] - track.mx[i]) * f,
      y: track.my[i] + (track.my[i + 1] - track.my[i]) * f,
      alt: track.alt[i],
    };
  }
  if (time - t[i] > track.gap) return null;
  return { x: track.mx[i], y: track.my[i], alt: track.alt[i] };
}
