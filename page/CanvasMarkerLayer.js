// Object markers drawn on one canvas instead of one DOM element each: a station network puts
// thousands of moving objects on the map, and moving thousands of elements every update costs the
// browser far more than painting them.
//
// A CanvasMarker carries what a Leaflet marker offered the page (getLatLng, setLatLng with its
// `move` event, the icon key) and nothing that lives in the document; its position, icon, angle
// and glow live in the layer's slots, which the painter lays out (MarkerLayout.js), in a worker
// where there is one. The layer paints the markers in view, sorted like Leaflet's marker z-order
// (lower on the screen on top), finds clicks in the layout of the picture shown and turns mouse
// events over an icon into events of that marker, which reach the layer's listeners as `e.layer`;
// elsewhere the map gets them as if the canvas were not there.

import { MarkerLayout } from './MarkerLayout.js';
import { CanvasMarkerPainter, GlMarkerPainter, WorkerMarkerPainter } from './MarkerPainters.js';

// Web Mercator position scaled to [0, 1], the projection of Leaflet's default map (the page's map
// has no other).
const MERCATOR_MAX_LATITUDE = 85.0511287798;
export function mercatorX(lon) {
  return lon / 360 + 0.5;
}
export function mercatorY(lat) {
  const clamped = Math.max(Math.min(MERCATOR_MAX_LATITUDE, lat), -MERCATOR_MAX_LATITUDE);
  const sin = Math.sin((clamped * Math.PI) / 180);
  return 0.5 - Math.log((1 + sin) / (1 - sin)) / (4 * Math.PI);
}

const FIELDS = MarkerLayout.FIELDS;

const CanvasMarker = L.Evented.extend({
  // Like a Leaflet marker: a click on the icon does not also reach the map.
  options: { bubblingMouseEvents: false },

  initialize: function (layer, id, slot, lat, lon) {
    this.id = id;
    this.layer = layer;
    this.slot = slot; // the marker's floats in the layer's state
    this.measureHooked = false;
    this.lat = lat;
    this.lon = lon;
    this.removed = false;
    // Leaflet hands the marker's events on to these (the layer).
    this._eventParents = layer.markerParents;
  },

  getLatLng: function () {
    return L.latLng(this.lat, this.lon);
  },

  setLatLng: function (lat, lon) {
    if (lat !== this.lat || lon !== this.lon) {
      this.lat = lat;
      this.lon = lon;
      this.write(0, mercatorX(lon));
      this.write(1, mercatorY(lat));
    }
    if (this.listens('move')) this.fire('move', { latlng: this.getLatLng() });
    return this;
  },

  // A removed marker's slot may belong to another marker by now.
  write: function (field, value) {
    if (!this.removed) this.layer.state[this.slot * FIELDS + field] = value;
  },
});

// What the page reads and writes on a marker lives in the layer's state, where a paint finds it.
Object.defineProperties(CanvasMarker.prototype, {
  iconName: {
    get() {
      return this.icon;
    },
    set(name) {
      // Every update sets the icon again; the number is looked up only when it changes.
      if (name === this.icon) return;
      this.icon = name;
      this.write(2, this.layer.iconNumber(name));
    },
  },
  rotationAngle: {
    get() {
      return this.angle;
    },
    set(angle) {
      this.angle = angle;
      this.write(3, angle);
    },
  },
  glow: {
    get() {
      return this.glowing === true;
    },
    set(on) {
      this.glowing = !!on;
      this.write(4, on ? 1 : 0);
    },
  },
});

const MOUSE_EVENTS = 'click dblclick mousedown mouseup contextmenu mousemove';
// How far outside an icon a tap of a finger still hits it (half a fingertip's width).
const TOUCH_REACH_PX = 22;

export const CanvasMarkerLayer = L.Layer.extend({
  // webgl: 'gpu' draws with WebGL 2 where it runs on a graphics processor, true wherever it is
  // available (software too), false never. worker: false keeps 2D painting on the main thread.
  options: { pane: 'markerPane', webgl: 'gpu', worker: true },

  // iconUrl(name) and iconSize(name) (square, CSS px, anchored at the centre) describe the icons.
  initialize: function (iconUrl, iconSize, options) {
    L.setOptions(this, options);
    this.iconUrl = iconUrl;
    this.iconSize = iconSize;
    this.markerParents = {};
    this.markerParents[L.stamp(this)] = this;
    this.markers = new Set();
    this.state = new Float64Array(1024 * FIELDS); // the markers' slots (MarkerLayout.js)
    this.slotCount = 0;
    this.freeSlots = [];
    this.bySlot = []; // slot -> marker
    this.serial = 0;
    this.shown = null; // the layout of the picture on the canvas, with its markers and view
    this.drawn = []; // the markers of that picture, bottom first
    this.images = new Map(); // icon name -> { name, number, image, bitmap, size, ready }
    this.icons = []; // icon number -> the same
    this.sizes = []; // icon number -> size once its image has loaded, else 0
    this.frameRequest = null;
    this.canvas = null;
    this.surface = null; // takes the mouse events over the view
    this.painter = null;
    this.shownBounds = null; // the view of the picture on the canvas
    this.hovered = null;
    this.lastPointerType = 'mouse'; // of the last press on the surface: a touch reaches further
  },

  createMarker: function (id, lat, lon, iconName, angle) {
    let slot = this.freeSlots.pop();
    if (slot === undefined) {
      slot = this.slotCount++;
      if (this.state.length < this.slotCount * FIELDS) {
        const grown = new Float64Array(this.state.length * 2);
        grown.set(this.state);
        this.state = grown;
      }
    }
    const marker = new CanvasMarker(this, id, slot, lat, lon);
    const o = slot * FIELDS;
    this.state[o] = mercatorX(lon);
    this.state[o + 1] = mercatorY(lat);
    this.state[o + 5] = ++this.serial;
    marker.iconName = iconName;
    marker.rotationAngle = angle;
    marker.glow = false;
    this.bySlot[slot] = marker;
    this.markers.add(marker);
    return marker;
  },

  removeMarker: function (marker) {
    if (marker.removed) return;
    this.markers.delete(marker);
    this.state[marker.slot * FIELDS + 5] = 0;
    this.bySlot[marker.slot] = null;
    this.freeSlots.push(marker.slot);
    marker.removed = true;
  },

  // The icon's number in the slots; the first use starts loading its image.
  iconNumber: function (name) {
    let icon = this.images.get(name);
    if (!icon) {
      const image = new Image();
      icon = { name, number: this.icons.length, image, bitmap: null, size: this.iconSize(name), ready: false };
      this.icons.push(icon);
      this.sizes.push(0);
      image.onload = async () => {
        if (image.naturalWidth === 0) return;
        // A bitmap goes to a paint worker as it is; an image element does not.
        if (typeof createImageBitmap === 'function') {
          try {
            icon.bitmap = await createImageBitmap(image);
          } catch (err) {
            icon.bitmap = null;
          }
        }
        icon.ready = true;
        this.sizes[icon.number] = icon.size;
        if (this.painter) this.painter.addIcon(icon.number, icon);
        this.redrawSoon();
      };
      image.src = this.iconUrl(name);
      this.images.set(name, icon);
    }
    return icon.number;
  },

  markerCount: function () {
    return this.markers.size;
  },

  onAdd: function () {
    let canvas = L.DomUtil.create('canvas', 'leaflet-zoom-animated');
    let painter = this.options.webgl ? GlMarkerPainter.create(canvas, this.options.webgl === true) : null;
    // A canvas that gave out one kind of context gives no other.
    if (!painter && this.options.worker) {
      if (this.options.webgl) canvas = L.DomUtil.create('canvas', 'leaflet-zoom-animated');
      painter = WorkerMarkerPainter.create(canvas);
    }
    if (!painter) {
      canvas = L.DomUtil.create('canvas', 'leaflet-zoom-animated');
      painter = new CanvasMarkerPainter(canvas);
    }
    if (painter instanceof WorkerMarkerPainter) painter.onFailure = () => this.redrawSoon();
    this.usePainter(painter);
    this.canvas = canvas;
    canvas.style.pointerEvents = 'none';
    // The mouse meets a surface over the view that moves with each paint at once, while the
    // picture of a paint may come later; so a click finds the icons where they are now.
    const surface = L.DomUtil.create('div');
    surface.style.position = 'absolute';
    surface.style.left = '0';
    surface.style.top = '0';
    // The map ignores events whose target carries this mark; the layer hands them on itself.
    surface._leaflet_disable_events = true;
    this.surface = surface;
    this.getPane().appendChild(canvas);
    this.getPane().appendChild(surface);
    L.DomEvent.on(surface, MOUSE_EVENTS, this.onMouseEvent, this);
    L.DomEvent.on(surface, 'mouseout', this.onMouseOut, this);
    surface.addEventListener('pointerdown', (e) => (this.lastPointerType = e.pointerType), { passive: true });
    this.redraw();
  },

  onRemove: function () {
    if (this.frameRequest !== null) cancelAnimationFrame(this.frameRequest);
    this.frameRequest = null;
    L.DomEvent.off(this.surface, MOUSE_EVENTS, this.onMouseEvent, this);
    L.DomEvent.off(this.surface, 'mouseout', this.onMouseOut, this);
    this.painter.destroy();
    this.canvas.remove();
    this.surface.remove();
    this.canvas = null;
    this.surface = null;
    this.painter = null;
    this.drawn = [];
    this.shown = null;
  },

  usePainter: function (painter) {
    this.painter = painter;
    for (const icon of this.icons) if (icon.ready) painter.addIcon(icon.number, icon);
  },

  getEvents: function () {
    return {
      move: this.redrawSoon,
      moveend: this.redraw,
      zoomend: this.redraw,
      viewreset: this.redraw,
      resize: this.redraw,
      zoomanim: this.animateZoom,
    };
  },

  // While the map pans, one paint per frame at most.
  redrawSoon: function () {
    if (this.frameRequest !== null || !this._map) return;
    this.frameRequest = requestAnimationFrame(() => {
      this.frameRequest = null;
      this.redraw();
    });
  },

  // Leaflet scales the painted picture with the tiles while a zoom animates, as it does its own
  // vector layers; the paint at the end of the zoom puts every icon back to its size.
  animateZoom: function (e) {
    if (!this.shownBounds) return;
    const scale = this._map.getZoomScale(e.zoom);
    const offset = this._map._latLngBoundsToNewLayerBounds(this.shownBounds, e.zoom, e.center).min;
    L.DomUtil.setTransform(this.canvas, offset, scale);
  },

  // Lays out and paints every marker in view; a worker does both and puts the picture on the
  // canvas a little later, the other painters now.
  redraw: function () {
    const map = this._map;
    if (!map || !this.canvas) return this;
    if (this.frameRequest !== null) {
      cancelAnimationFrame(this.frameRequest);
      this.frameRequest = null;
    }
    const size = map.getSize();
    const ratio = window.devicePixelRatio || 1;
    const topLeft = map.containerPointToLayerPoint([0, 0]);
    const bounds = L.latLngBounds(map.containerPointToLatLng([0, 0]), map.containerPointToLatLng(size));
    const zoom = map.getZoom();
    // The mercator position times the world size, less the pixel origin, is Leaflet's layer point.
    const origin = map.getPixelOrigin();
    const view = { scale: map.options.crs.scale(zoom), offsetX: topLeft.x + origin.x, offsetY: topLeft.y + origin.y, width: size.x, height: size.y };
    // Slots may change hands before the picture comes back; its markers are the ones of now.
    const markers = this.bySlot.slice();
    const show = (laid) => this.show(laid, markers, topLeft, bounds, size, ratio, zoom);
    if (this.painter.failed) this.paintOnMainThread();
    const job = {
      state: this.state,
      slotCount: this.slotCount,
      sizes: Float32Array.from(this.sizes),
      view,
      ratio,
      width: Math.round(size.x * ratio),
      height: Math.round(size.y * ratio),
      iconOf: (number) => this.icons[number],
    };
    this.painter.paint(job, show);
    return this;
  },

  // A canvas that gave out one kind of context gives no other, so a new one takes its place.
  paintOnMainThread: function () {
    this.painter.destroy();
    const canvas = L.DomUtil.create('canvas', 'leaflet-zoom-animated');
    canvas.style.pointerEvents = 'none';
    this.canvas.replaceWith(canvas);
    this.canvas = canvas;
    this.usePainter(new CanvasMarkerPainter(canvas));
  },

  // Puts the canvas, and the surface that takes the mouse, where the picture painted for this view
  // belongs, and keeps its layout for clicks; false while a zoom animates or after it, where the
  // picture no longer fits.
  show: function (laid, markers, topLeft, bounds, size, ratio, zoom) {
    const map = this._map;
    if (!map || !this.canvas || map._animatingZoom || map.getZoom() !== zoom) return false;
    const canvas = this.canvas;
    L.DomUtil.setPosition(canvas, topLeft);
    L.DomUtil.setPosition(this.surface, topLeft);
    const width = Math.round(size.x * ratio);
    const height = Math.round(size.y * ratio);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      canvas.style.width = size.x + 'px';
      canvas.style.height = size.y + 'px';
    }
    if (this.surface.style.width !== size.x + 'px' || this.surface.style.height !== size.y + 'px') {
      this.surface.style.width = size.x + 'px';
      this.surface.style.height = size.y + 'px';
    }
    this.shownBounds = bounds;
    this.shown = { laid, markers, topLeft, zoom };
    const drawn = new Array(laid.count);
    for (let i = 0; i < laid.count; i++) drawn[i] = markers[laid.slots[i]];
    this.drawn = drawn;
    return true;
  },

  // Makes the browser finish drawing the last paint where it draws on this thread (for measurements).
  finishPaint: function () {
    if (this.painter) this.painter.finish();
  },

  // Settles once the picture of the last paint is on the canvas.
  painted: function () {
    return this.painter ? this.painter.painted() : Promise.resolve();
  },

  // Which painter draws: "webgl", "worker" (2D in a worker) or "2d".
  painterKind: function () {
    if (this.painter instanceof GlMarkerPainter) return 'webgl';
    return this.painter instanceof WorkerMarkerPainter ? 'worker' : '2d';
  },

  // Where the shown picture's point (x, y) is in the map's container now: the map may have moved
  // since it was painted.
  shownShift: function () {
    const now = this._map.containerPointToLayerPoint([0, 0]);
    return { x: this.shown.topLeft.x - now.x, y: this.shown.topLeft.y - now.y };
  },

  // The topmost painted marker whose icon covers the container point, as the picture on the canvas
  // shows it, or null; with `reach`, else the nearest whose icon is at most that far off.
  markerAt: function (x, y, reach) {
    const shown = this.shown;
    if (!this._map || !shown || shown.laid.count === 0 || shown.zoom !== this._map.getZoom()) return null;
    const shift = this.shownShift();
    const i = MarkerLayout.nearestAt(shown.laid, this.sizes, x - shift.x, y - shift.y, reach || 0);
    const marker = i < 0 ? null : this.drawn[i];
    return marker && !marker.removed ? marker : null;
  },

  // Container position of a marker as the picture on the canvas shows it, or null when it is not
  // painted there.
  paintedAt: function (marker) {
    const i = this.drawn.indexOf(marker);
    return i < 0 ? null : this.paintedPoint(i);
  },

  // Container position of the i-th marker of the picture shown (bottom first), or null after a zoom.
  paintedPoint: function (i) {
    if (!this._map || !this.shown || this.shown.zoom !== this._map.getZoom()) return null;
    const shift = this.shownShift();
    const f = i * MarkerLayout.FRAME_FLOATS;
    return L.point(this.shown.laid.frame[f] + shift.x, this.shown.laid.frame[f + 1] + shift.y);
  },

  onMouseEvent: function (e) {
    const map = this._map;
    if (!map) return;
    const point = map.mouseEventToContainerPoint(e);
    if (e.type === 'mousemove') {
      if (map.dragging.moving() || map._animatingZoom) return map._fireDOMEvent(e, e.type, false);
      const hovered = this.markerAt(point.x, point.y);
      if (hovered !== this.hovered) {
        this.hovered = hovered;
        if (hovered) L.DomUtil.addClass(this.surface, 'leaflet-interactive');
        else L.DomUtil.removeClass(this.surface, 'leaflet-interactive');
      }
      return map._fireDOMEvent(e, e.type, false);
    }
    // A click that ends a drag of the map is no click on an icon, as with image markers.
    const clicks = e.type === 'click' || e.type === 'dblclick';
    const reach = this.lastPointerType === 'touch' ? TOUCH_REACH_PX : 0;
    const hit = clicks && map._draggableMoved(map) ? null : this.markerAt(point.x, point.y, reach);
    map._fireDOMEvent(e, e.type, hit ? [hit] : false);
  },

  onMouseOut: function () {
    this.hovered = null;
    if (this.surface) L.DomUtil.removeClass(this.surface, 'leaflet-interactive');
  },
});
