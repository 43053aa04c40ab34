// Object markers drawn on one canvas instead of one DOM element each: a station network puts
// thousands of moving objects on the map, and moving thousands of elements every update costs the
// browser far more than painting them.
//
// A CanvasMarker carries what a Leaflet marker offered the page (getLatLng, setLatLng with its
// `move` event, the icon key) and nothing that lives in the document. The layer paints the markers
// in view, sorted like Leaflet's marker z-order (lower on the screen on top), and turns mouse
// events over an icon into events of that marker, which reach the layer's listeners as `e.layer`;
// elsewhere the map gets them as if the canvas were not there.

// Web Mercator position scaled to [0, 1], the projection of Leaflet's default map (the page's map
// has no other).
const MERCATOR_MAX_LATITUDE = 85.0511287798;
function mercatorX(lon) {
  return lon / 360 + 0.5;
}
function mercatorY(lat) {
  const clamped = Math.max(Math.min(MERCATOR_MAX_LATITUDE, lat), -MERCATOR_MAX_LATITUDE);
  const sin = Math.sin((clamped * Math.PI) / 180);
  return 0.5 - Math.log((1 + sin) / (1 - sin)) / (4 * Math.PI);
}

const CanvasMarker = L.Evented.extend({
  // Like a Leaflet marker: a click on the icon does not also reach the map.
  options: { bubblingMouseEvents: false },

  initialize: function (layer, id, lat, lon, iconName, angle) {
    this.id = id;
    this.iconName = iconName;
    this.rotationAngle = angle;
    this.measureHooked = false;
    this.glow = false;
    this.lat = lat;
    this.lon = lon;
    this.mx = mercatorX(lon);
    this.my = mercatorY(lat);
    // Container position, written by each paint.
    this.px = 0;
    this.py = 0;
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
      this.mx = mercatorX(lon);
      this.my = mercatorY(lat);
    }
    if (this.listens('move')) this.fire('move', { latlng: this.getLatLng() });
    return this;
  },
});

// Hit cells are larger than the half diagonal of the largest icon (52 px), so an icon that covers
// a point has its centre in that point's cell or in one of the eight around it.
const HIT_CELL_PX = 64;

const MOUSE_EVENTS = 'click dblclick mousedown mouseup contextmenu mousemove';

const CanvasMarkerLayer = L.Layer.extend({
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
    this.order = []; // every marker, in the order of the last paint
    this.drawn = []; // the markers of the last paint, bottom first
    this.grid = null;
    this.images = new Map(); // icon name -> { name, image, bitmap, size, ready }
    this.frameRequest = null;
    this.canvas = null;
    this.surface = null; // takes the mouse events over the view
    this.painter = null;
    this.shownBounds = null; // the view of the picture on the canvas
    this.hovered = null;
  },

  createMarker: function (id, lat, lon, iconName, angle) {
    const marker = new CanvasMarker(this, id, lat, lon, iconName, angle);
    this.markers.add(marker);
    this.order.push(marker);
    return marker;
  },

  removeMarker: function (marker) {
    this.markers.delete(marker);
    marker.removed = true;
    // Removed markers leave the paint order at the next paint; off the map there is none.
    if (this.order.length > 2 * this.markers.size + 64) this.order = this.order.filter((m) => !m.removed);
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
    this.painter = painter;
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
    this.grid = null;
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

  // The icon once its image has loaded, or null; the first call starts loading it.
  icon: function (name) {
    let icon = this.images.get(name);
    if (!icon) {
      const image = new Image();
      icon = { name, image, bitmap: null, size: this.iconSize(name), ready: false };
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
        this.redrawSoon();
      };
      image.src = this.iconUrl(name);
      this.images.set(name, icon);
    }
    return icon.ready ? icon : null;
  },

  // Paints every marker in view now; a worker puts the picture on the canvas a little later.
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
    const view = { width: Math.round(size.x * ratio), height: Math.round(size.y * ratio), cssWidth: size.x, cssHeight: size.y };
    const zoom = map.getZoom();
    const show = () => this.show(topLeft, bounds, view, zoom);
    L.DomUtil.setPosition(this.surface, topLeft);
    if (this.surface.style.width !== size.x + 'px' || this.surface.style.height !== size.y + 'px') {
      this.surface.style.width = size.x + 'px';
      this.surface.style.height = size.y + 'px';
    }

    // Container position of every marker; the mercator position times the world size, less
    // the pixel origin, is Leaflet's layer point.
    const scale = map.options.crs.scale(map.getZoom());
    const origin = map.getPixelOrigin();
    const offsetX = topLeft.x + origin.x;
    const offsetY = topLeft.y + origin.y;
    const order = this.order;
    let kept = 0;
    for (let i = 0; i < order.length; i++) {
      const m = order[i];
      if (m.removed) continue;
      order[kept++] = m;
      m.px = m.mx * scale - offsetX;
      m.py = m.my * scale - offsetY;
    }
    order.length = kept;
    // Nearly sorted from the last paint, so this costs about one pass; equal heights keep
    // their order, newer markers above older ones.
    order.sort((a, b) => a.py - b.py || 0);

    const drawn = [];
    let name = null;
    let icon = null;
    for (let i = 0; i < order.length; i++) {
      const m = order[i];
      if (m.iconName !== name) {
        name = m.iconName;
        icon = this.icon(name);
      }
      if (!icon) continue;
      const half = icon.size * 0.75; // covers the turned square
      if (m.px > -half && m.py > -half && m.px < size.x + half && m.py < size.y + half) drawn.push(m);
    }
    if (this.painter.failed) this.paintOnMainThread();
    this.painter.paint(drawn, (iconName) => this.images.get(iconName), ratio, view, show);
    this.drawn = drawn;
    // Built now, so that the pointer and the next click find their icon at once.
    this.buildGrid();
    return this;
  },

  // A canvas that gave out one kind of context gives no other, so a new one takes its place.
  paintOnMainThread: function () {
    this.painter.destroy();
    const canvas = L.DomUtil.create('canvas', 'leaflet-zoom-animated');
    canvas.style.pointerEvents = 'none';
    this.canvas.replaceWith(canvas);
    this.canvas = canvas;
    this.painter = new CanvasMarkerPainter(canvas);
  },

  // Puts the canvas where the picture painted for this view belongs; false while a zoom animates
  // or after it, where the picture no longer fits.
  show: function (topLeft, bounds, view, zoom) {
    const map = this._map;
    if (!map || !this.canvas || map._animatingZoom || map.getZoom() !== zoom) return false;
    const canvas = this.canvas;
    L.DomUtil.setPosition(canvas, topLeft);
    if (canvas.width !== view.width || canvas.height !== view.height) {
      canvas.width = view.width;
      canvas.height = view.height;
      canvas.style.width = view.cssWidth + 'px';
      canvas.style.height = view.cssHeight + 'px';
    }
    this.shownBounds = bounds;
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

  buildGrid: function () {
    const size = this._map.getSize();
    const cols = Math.max(1, Math.ceil(size.x / HIT_CELL_PX) + 2);
    const rows = Math.max(1, Math.ceil(size.y / HIT_CELL_PX) + 2);
    const drawn = this.drawn;
    const cellOf = new Int32Array(drawn.length);
    const start = new Int32Array(cols * rows + 1);
    for (let i = 0; i < drawn.length; i++) {
      // One cell of margin on each side for icons whose centre lies just outside the view.
      const cx = Math.min(cols - 1, Math.max(0, Math.floor(drawn[i].px / HIT_CELL_PX) + 1));
      const cy = Math.min(rows - 1, Math.max(0, Math.floor(drawn[i].py / HIT_CELL_PX) + 1));
      cellOf[i] = cy * cols + cx;
      start[cellOf[i] + 1]++;
    }
    for (let c = 0; c < cols * rows; c++) start[c + 1] += start[c];
    const fill = start.slice(0, cols * rows);
    const items = new Int32Array(drawn.length);
    for (let i = 0; i < drawn.length; i++) items[fill[cellOf[i]]++] = i;
    this.grid = { cols, rows, start, items };
  },

  // The topmost painted marker whose icon covers the container point, or null.
  markerAt: function (x, y) {
    if (!this._map || this.drawn.length === 0) return null;
    if (!this.grid) this.buildGrid();
    const { cols, rows, start, items } = this.grid;
    const cx = Math.floor(x / HIT_CELL_PX) + 1;
    const cy = Math.floor(y / HIT_CELL_PX) + 1;
    let best = -1;
    for (let gy = Math.max(0, cy - 1); gy <= Math.min(rows - 1, cy + 1); gy++) {
      for (let gx = Math.max(0, cx - 1); gx <= Math.min(cols - 1, cx + 1); gx++) {
        const cell = gy * cols + gx;
        for (let k = start[cell]; k < start[cell + 1]; k++) {
          const i = items[k];
          if (i > best && this.covers(this.drawn[i], x, y)) best = i;
        }
      }
    }
    return best < 0 ? null : this.drawn[best];
  },

  // The icon is a square turned about its centre; a point on a transparent corner still counts,
  // as it did on the image element.
  covers: function (m, x, y) {
    const half = this.iconSize(m.iconName) / 2;
    const dx = x - m.px;
    const dy = y - m.py;
    if (m.rotationAngle % 360 === 0) return Math.abs(dx) <= half && Math.abs(dy) <= half;
    const a = (m.rotationAngle * Math.PI) / 180;
    const cos = Math.cos(a);
    const sin = Math.sin(a);
    return Math.abs(cos * dx + sin * dy) <= half && Math.abs(-sin * dx + cos * dy) <= half;
  },

  // Container position of a marker as last painted, or null when it was not painted.
  paintedAt: function (marker) {
    return this.drawn.includes(marker) ? L.point(marker.px, marker.py) : null;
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
    const hit = clicks && map._draggableMoved(map) ? null : this.markerAt(point.x, point.y);
    map._fireDOMEvent(e, e.type, hit ? [hit] : false);
  },

  onMouseOut: function () {
    this.hovered = null;
    if (this.surface) L.DomUtil.removeClass(this.surface, 'leaflet-interactive');
  },
});
