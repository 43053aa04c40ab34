// Where the markers land in a view, in which order they are painted and the grid that finds the
// icon under the pointer. The marker layer keeps every marker as one slot of floats; the paint
// worker lays them out from a copy, so that the page's main thread only hands over the view. It
// keeps its constants to itself inside the function that makes it.
function markerLayoutClass() {
  // Hit cells are larger than the half diagonal of the largest icon (52 px), so an icon that
  // covers a point has its centre in that point's cell or in one of the eight around it.
  const HIT_CELL_PX = 64;
  // Per slot: mercator x and y in [0, 1], icon number, angle (degrees), glow (0 or 1), serial
  // (when the marker was made, 0 for a free slot).
  const FIELDS = 6;
  // Per painted marker in a frame: container x and y (CSS px), icon number, angle, glow.
  const FRAME_FLOATS = 5;

  return class MarkerLayout {
    static FIELDS = FIELDS;
    static FRAME_FLOATS = FRAME_FLOATS;
    static HIT_CELL_PX = HIT_CELL_PX;

    constructor() {
      this.order = []; // the slots of the last layout, bottom first
      this.serials = new Float64Array(0); // slot -> the serial it had then
    }

    // view: scale (world size in CSS px), offsetX and offsetY (world pixel of the container's
    // top left corner), width and height (CSS px); sizes: icon number -> size in CSS px, 0 while
    // its image loads (such markers wait). Returns the painted markers bottom first (`frame`, with
    // their `slots`) and the hit grid over them.
    layout(state, slotCount, sizes, view) {
      const order = this.order;
      let serials = this.serials;
      let kept = 0;
      for (let i = 0; i < order.length; i++) {
        const s = order[i];
        if (s < slotCount && state[s * FIELDS + 5] === serials[s] && serials[s] !== 0) order[kept++] = s;
      }
      order.length = kept;
      if (serials.length < slotCount) {
        const grown = new Float64Array(Math.max(slotCount, serials.length * 2));
        grown.set(serials);
        serials = this.serials = grown;
      }
      for (let s = 0; s < slotCount; s++) {
        const serial = state[s * FIELDS + 5];
        if (serial !== serials[s] && serial !== 0) order.push(s);
        serials[s] = serial;
      }
      // The screen's y grows with mercator y in every view, so the order only changes as markers
      // move and stays nearly sorted from the last layout: this costs about one pass. Lower on the
      // screen is on top; at equal heights, the newer marker.
      order.sort((a, b) => state[a * FIELDS + 1] - state[b * FIELDS + 1] || state[a * FIELDS + 5] - state[b * FIELDS + 5]);

      const { scale, offsetX, offsetY, width, height } = view;
      const frame = new Float32Array(order.length * FRAME_FLOATS);
      const slots = new Int32Array(order.length);
      let count = 0;
      for (let i = 0; i < order.length; i++) {
        const o = order[i] * FIELDS;
        const size = sizes[state[o + 2]];
        if (!size) continue;
        const px = state[o] * scale - offsetX;
        const py = state[o + 1] * scale - offsetY;
        const half = size * 0.75; // covers the turned square
        if (px <= -half || py <= -half || px >= width + half || py >= height + half) continue;
        const f = count * FRAME_FLOATS;
        frame[f] = px;
        frame[f + 1] = py;
        frame[f + 2] = state[o + 2];
        frame[f + 3] = state[o + 3];
        frame[f + 4] = state[o + 4];
        slots[count++] = order[i];
      }
      return { count, frame, slots, ...MarkerLayout.grid(frame, count, width, height) };
    }

    static grid(frame, count, width, height) {
      const cols = Math.max(1, Math.ceil(width / HIT_CELL_PX) + 2);
      const rows = Math.max(1, Math.ceil(height / HIT_CELL_PX) + 2);
      const cellOf = new Int32Array(count);
      const start = new Int32Array(cols * rows + 1);
      for (let i = 0; i < count; i++) {
        // One cell of margin on each side for icons whose centre lies just outside the view.
        const cx = Math.min(cols - 1, Math.max(0, Math.floor(frame[i * FRAME_FLOATS] / HIT_CELL_PX) + 1));
        const cy = Math.min(rows - 1, Math.max(0, Math.floor(frame[i * FRAME_FLOATS + 1] / HIT_CELL_PX) + 1));
        cellOf[i] = cy * cols + cx;
        start[cellOf[i] + 1]++;
      }
      for (let c = 0; c < cols * rows; c++) start[c + 1] += start[c];
      const fill = start.slice(0, cols * rows);
      const items = new Int32Array(count);
      for (let i = 0; i < count; i++) items[fill[cellOf[i]]++] = i;
      return { cols, rows, start, items };
    }

    // The index of the topmost painted marker whose icon covers the point (CSS px of the laid-out
    // view), or -1. The icon is a square turned about its centre; a point on a transparent corner
    // still counts, as it did on an image element.
    static indexAt(laid, sizes, x, y) {
      const { cols, rows, start, items, frame } = laid;
      const cx = Math.floor(x / HIT_CELL_PX) + 1;
      const cy = Math.floor(y / HIT_CELL_PX) + 1;
      let best = -1;
      for (let gy = Math.max(0, cy - 1); gy <= Math.min(rows - 1, cy + 1); gy++) {
        for (let gx = Math.max(0, cx - 1); gx <= Math.min(cols - 1, cx + 1); gx++) {
          const cell = gy * cols + gx;
          for (let k = start[cell]; k < start[cell + 1]; k++) {
            const i = items[k];
            if (i <= best) continue;
            const f = i * FRAME_FLOATS;
            const half = sizes[frame[f + 2]] / 2;
            const dx = x - frame[f];
            const dy = y - frame[f + 1];
            const angle = frame[f + 3];
            let covers;
            if (angle % 360 === 0) covers = Math.abs(dx) <= half && Math.abs(dy) <= half;
            else {
              const a = (angle * Math.PI) / 180;
              const cos = Math.cos(a);
              const sin = Math.sin(a);
              covers = Math.abs(cos * dx + sin * dy) <= half && Math.abs(-sin * dx + cos * dy) <= half;
            }
            if (covers) best = i;
          }
        }
      }
      return best;
    }

    // Like indexAt, but a point up to `reach` px outside an icon's square still finds it: a
    // fingertip covers more than its centre. An icon under the point wins; else the nearest.
    static nearestAt(laid, sizes, x, y, reach) {
      const under = MarkerLayout.indexAt(laid, sizes, x, y);
      if (under >= 0 || reach <= 0) return under;
      const { cols, rows, start, items, frame } = laid;
      const cx = Math.floor(x / HIT_CELL_PX) + 1;
      const cy = Math.floor(y / HIT_CELL_PX) + 1;
      let best = -1;
      let bestGap = reach;
      for (let gy = Math.max(0, cy - 1); gy <= Math.min(rows - 1, cy + 1); gy++) {
        for (let gx = Math.max(0, cx - 1); gx <= Math.min(cols - 1, cx + 1); gx++) {
          const cell = gy * cols + gx;
          for (let k = start[cell]; k < start[cell + 1]; k++) {
            const i = items[k];
            const f = i * FRAME_FLOATS;
            const half = sizes[frame[f + 2]] / 2;
            if (!(half > 0)) continue;
            // Distance to the icon's square, turned or not: near enough for a finger.
            const gapX = Math.max(0, Math.abs(x - frame[f]) - half);
            const gapY = Math.max(0, Math.abs(y - frame[f + 1]) - half);
            const gap = Math.hypot(gapX, gapY);
            if (gap < bestGap || (gap === bestGap && i > best)) {
              best = i;
              bestGap = gap;
            }
          }
        }
      }
      return best;
    }
  };
}

export const MarkerLayout = markerLayoutClass();
