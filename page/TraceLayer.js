// The dots of a trace on one canvas of their own in the map's overlay pane: new dots are painted
// over what is there, a full repaint happens only when the view changes or the trace is trimmed.

import { mercatorX, mercatorY } from './CanvasMarkerLayer.js';

export const TraceLayer = L.Layer.extend({
  initialize: function () {
    this.map = null;
    this.dots = [];
    this.canvas = null;
    this.origin = null;
    this.pixels = null; // what the canvas shows, kept here and blended into by the page itself
    this.rgbOf = new Map(); // colour text -> [r, g, b]
    this.probe = null; // a 2D context that turns colour texts into channels
  },

  onAdd: function (map) {
    this.map = map;
    const canvas = document.createElement('canvas');
    canvas.className = 'leaflet-zoom-hide';
    canvas.style.pointerEvents = 'none';
    canvas.style.position = 'absolute';
    this.canvas = canvas;
    map.getPanes().overlayPane.appendChild(canvas);
    map.on('moveend zoomend resize', this.repaint, this);
    this.repaint();
  },

  onRemove: function (map) {
    map.off('moveend zoomend resize', this.repaint, this);
    if (this.canvas) this.canvas.remove();
    this.canvas = null;
    this.pixels = null;
    this.map = null;
  },

  add: function (dots) {
    const from = this.dots.length;
    for (const d of dots) this.dots.push(d);
    if (this.map && this.canvas) this.paintFrom(from);
    return this;
  },

  keepNewest: function (max) {
    if (this.dots.length <= max * 1.1) return this;
    this.dots.splice(0, this.dots.length - max);
    if (this.map && this.canvas) this.repaint();
    return this;
  },

  count: function () {
    return this.dots.length;
  },

  clear: function () {
    this.dots = [];
    if (this.map && this.canvas) this.repaint();
    return this;
  },

  repaint: function () {
    if (!this.map || !this.canvas) return;
    const size = this.map.getSize();
    const ratio = window.devicePixelRatio || 1;
    this.origin = this.map.containerPointToLayerPoint([0, 0]);
    L.DomUtil.setPosition(this.canvas, this.origin);
    const width = Math.max(1, Math.round(size.x * ratio));
    const height = Math.max(1, Math.round(size.y * ratio));
    this.canvas.style.width = size.x + 'px';
    this.canvas.style.height = size.y + 'px';
    this.ratio = ratio;
    // The whole picture is put anew below, so a canvas of the same size is kept as it is.
    if (this.pixels && this.pixels.width === width && this.pixels.height === height) {
      this.pixels.data.fill(0);
    } else {
      this.canvas.width = width;
      this.canvas.height = height;
      this.pixels = new ImageData(width, height);
    }
    this.paintFrom(0);
  },

  // The dots are blended into the kept pixels here and only the changed rectangle goes to the
  // canvas: a software canvas costs microseconds per drawing call and per filled circle, the
  // page's own blending a few nanoseconds per pixel.
  paintFrom: function (index) {
    if (!this.origin || !this.pixels) return;
    const map = this.map;
    const ratio = this.ratio;
    const scale = map.options.crs.scale(map.getZoom());
    const pixelOrigin = map.getPixelOrigin();
    const offsetX = pixelOrigin.x + this.origin.x;
    const offsetY = pixelOrigin.y + this.origin.y;
    const { width, height, data } = this.pixels;
    const radius = 3 * ratio;
    const reach = Math.ceil(radius + 1);
    let minX = width;
    let minY = height;
    let maxX = -1;
    let maxY = -1;
    for (let i = index; i < this.dots.length; i++) {
      const dot = this.dots[i];
      const x = (mercatorX(dot[1]) * scale - offsetX) * ratio;
      const y = (mercatorY(dot[0]) * scale - offsetY) * ratio;
      const x0 = Math.max(0, Math.floor(x) - reach);
      const x1 = Math.min(width - 1, Math.floor(x) + reach);
      const y0 = Math.max(0, Math.floor(y) - reach);
      const y1 = Math.min(height - 1, Math.floor(y) + reach);
      if (x0 > x1 || y0 > y1) continue;
      const [r, g, b] = this.colour(dot[2]);
      for (let py = y0; py <= y1; py++) {
        for (let px = x0; px <= x1; px++) {
          const dx = px + 0.5 - x;
          const dy = py + 0.5 - y;
          // Coverage of the pixel by the circle's edge, as an anti-aliased fill gives it.
          const cover = Math.min(1, radius + 0.5 - Math.sqrt(dx * dx + dy * dy));
          if (cover <= 0) continue;
          const sa = 0.8 * cover;
          const o = (py * width + px) * 4;
          const da = data[o + 3] / 255;
          const a = sa + da * (1 - sa);
          const keep = (da * (1 - sa)) / a;
          data[o] = r * (sa / a) + data[o] * keep;
          data[o + 1] = g * (sa / a) + data[o + 1] * keep;
          data[o + 2] = b * (sa / a) + data[o + 2] * keep;
          data[o + 3] = a * 255;
        }
      }
      if (x0 < minX) minX = x0;
      if (y0 < minY) minY = y0;
      if (x1 > maxX) maxX = x1;
      if (y1 > maxY) maxY = y1;
    }
    const ctx = this.canvas.getContext('2d');
    if (index === 0) ctx.putImageData(this.pixels, 0, 0);
    else if (maxX >= minX) ctx.putImageData(this.pixels, 0, 0, minX, minY, maxX - minX + 1, maxY - minY + 1);
  },

  // The colour's channels, as the canvas reads the colour text.
  colour: function (text) {
    let rgb = this.rgbOf.get(text);
    if (!rgb) {
      if (!this.probe) this.probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      const probe = this.probe;
      probe.clearRect(0, 0, 1, 1);
      probe.fillStyle = text;
      probe.fillRect(0, 0, 1, 1);
      rgb = Array.from(probe.getImageData(0, 0, 1, 1).data.subarray(0, 3));
      this.rgbOf.set(text, rgb);
    }
    return rgb;
  },
});
