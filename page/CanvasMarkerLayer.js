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
    // Container position and sort key, written by each paint.
    this.px = 0;
    this.py = 0;
    this._eventParents = layer._markerParents;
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


const CanvasMarkerLayer = L.Layer.extend({
  // webgl: 'gpu' draws with WebGL 2 where it runs on a graphics processor, true wherever it is
  // available (software too), false never.
  options: { pane: 'markerPane', webgl: 'gpu' },

  // iconUrl(name) and iconSize(name) (square, CSS px, anchored at the centre) describe the icons.
  initialize: function (iconUrl, iconSize, options) {
    L.setOptions(this, options);
    this._iconUrl = iconUrl;
    this._iconSize = iconSize;
    this._markerParents = {};
    this._markerParents[L.stamp(this)] = this;
    this._markers = new Set();
    this._order = []; // every marker, in the order of the last paint
    this._drawn = []; // the markers painted by the last paint, bottom first
    this._grid = null;
    this._images = new Map(); // icon name -> { name, image, size, ready }
    this._frame = null;
    this._canvas = null;
    this._painter = null;
    this._bounds = null;
    this._hovered = null;
  },

  createMarker: function (id, lat, lon, iconName, angle) {
    const marker = new CanvasMarker(this, id, lat, lon, iconName, angle);
    this._markers.add(marker);
    this._order.push(marker);
    return marker;
  },

  removeMarker: function (marker) {
    this._markers.delete(marker);
    // Removed markers leave the paint order at the next paint; off the map there is none.
    if (this._order.length > 2 * this._markers.size + 64)
      this._order = this._order.filter((m) => this._markers.has(m));
  },

  markerCount: function () {
    return this._markers.size;
  },

  onAdd: function () {
    let canvas = L.DomUtil.create('canvas', 'leaflet-zoom-animated');
    this._painter = this.options.webgl ? GlMarkerPainter.create(canvas, this.options.webgl === true) : null;
    if (!this._painter) {
      // A canvas that gave out a WebGL context gives no 2D one.
      canvas = L.DomUtil.create('canvas', 'leaflet-zoom-animated');
      this._painter = new CanvasMarkerPainter(canvas);
    }
    // The map ignores events whose target carries this mark; the layer hands them on itself.
    canvas._leaflet_disable_events = true;
    this._canvas = canvas;
    this.getPane().appendChild(canvas);
    L.DomEvent.on(canvas, 'click dblclick mousedown mouseup contextmenu mousemove', this._onMouseEvent, this);
    L.DomEvent.on(canvas, 'mouseout', this._onMouseOut, this);
    this.redraw();
  },

  onRemove: function () {
    if (this._frame !== null) cancelAnimationFrame(this._frame);
    this._frame = null;
    L.DomEvent.off(this._canvas, 'click dblclick mousedown mouseup contextmenu mousemove', this._onMouseEvent, this);
    L.DomEvent.off(this._canvas, 'mouseout', this._onMouseOut, this);
    this._canvas.remove();
    this._canvas = null;
    this._painter = null;
    this._drawn = [];
    this._grid = null;
  },

  getEvents: function () {
    return {
      move: this._redrawSoon,
      moveend: this.redraw,
      zoomend: this.redraw,
      viewreset: this.redraw,
      resize: this.redraw,
      zoomanim: this._animateZoom,
    };
  },

  // While the map pans, one paint per frame at most.
  _redrawSoon: function () {
    if (this._frame !== null || !this._map) return;
    this._frame = requestAnimationFrame(() => {
      this._frame = null;
      this.redraw();
    });
  },

  // Leaflet scales the painted picture with the tiles while a zoom animates, as it does its own
  // vector layers; the paint at the end of the zoom puts every icon back to its size.
  _animateZoom: function (e) {
    if (!this._bounds) return;
    const scale = this._map.getZoomScale(e.zoom);
    const offset = this._map._latLngBoundsToNewLayerBounds(this._bounds, e.zoom, e.center).min;
    L.DomUtil.setTransform(this._canvas, offset, scale);
  },

  // The icon's image once it has loaded, or null; the first call starts loading it.
  _icon: function (name) {
    let icon = this._images.get(name);
    if (!icon) {
      const image = new Image();
      icon = { name, image, size: this._iconSize(name), ready: false };
      image.onload = () => {
        icon.ready = image.naturalWidth > 0;
        this._redrawSoon();
      };
      image.src = this._iconUrl(name);
      this._images.set(name, icon);
    }
    return icon.ready ? icon : null;
  },

  // Paints every marker in view now.
  redraw: function () {
    const map = this._map;
    if (!map || !this._canvas) return this;
    if (this._frame !== null) {
      cancelAnimationFrame(this._frame);
      this._frame = null;
    }
    const canvas = this._canvas;
    const size = map.getSize();
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(size.x * ratio);
    const height = Math.round(size.y * ratio);
    const topLeft = map.containerPointToLayerPoint([0, 0]);
    L.DomUtil.setPosition(canvas, topLeft);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      canvas.style.width = size.x + 'px';
      canvas.style.height = size.y + 'px';
    }
    this._bounds = L.latLngBounds(map.containerPointToLatLng([0, 0]), map.containerPointToLatLng(size));

    // Container position of every marker; the mercator position times the world size, less
    // the pixel origin, is Leaflet's layer point.
    const scale = map.options.crs.scale(map.getZoom());
    const origin = map.getPixelOrigin();
    const offsetX = topLeft.x + origin.x;
    const offsetY = topLeft.y + origin.y;
    const order = this._order;
    let kept = 0;
    for (let i = 0; i < order.length; i++) {
      const m = order[i];
      if (!this._markers.has(m)) continue;
      order[kept++] = m;
      m.px = m.mx * scale - offsetX;
      m.py = m.my * scale - offsetY;
    }
    order.length = kept;
    // Nearly sorted from the last paint, so this costs about one pass; equal heights keep
    // their order, newer markers above older ones.
    order.sort((a, b) => a.py - b.py || 0);

    const drawn = [];
    for (let i = 0; i < order.length; i++) {
      const m = order[i];
      const half = this._iconSize(m.iconName) * 0.75; // covers the turned square
      if (!(m.px > -half && m.py > -half && m.px < size.x + half && m.py < size.y + half)) continue;
      if (!this._icon(m.iconName)) continue;
      drawn.push(m);
    }
    this._painter.paint(drawn, (name) => this._images.get(name), ratio, size.x, size.y);
    this._drawn = drawn;
    // Built now, so that the pointer and the next click find their icon at once.
    this._buildGrid();
    return this;
  },

  // Waits until the browser has drawn the last paint (for measurements and tests).
  finishPaint: function () {
    if (this._painter) this._painter.finish();
  },

  // Which painter draws: "webgl" or "2d".
  painterKind: function () {
    return this._painter instanceof GlMarkerPainter ? 'webgl' : '2d';
  },

  _buildGrid: function () {
    const size = this._map.getSize();
    const cols = Math.max(1, Math.ceil(size.x / HIT_CELL_PX) + 2);
    const rows = Math.max(1, Math.ceil(size.y / HIT_CELL_PX) + 2);
    const drawn = this._drawn;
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
    this._grid = { cols, rows, start, items };
  },

  // The topmost painted marker whose icon covers the container point, or null.
  markerAt: function (x, y) {
    if (!this._map || this._drawn.length === 0) return null;
    if (!this._grid) this._buildGrid();
    const { cols, rows, start, items } = this._grid;
    const cx = Math.floor(x / HIT_CELL_PX) + 1;
    const cy = Math.floor(y / HIT_CELL_PX) + 1;
    let best = -1;
    for (let gy = Math.max(0, cy - 1); gy <= Math.min(rows - 1, cy + 1); gy++) {
      for (let gx = Math.max(0, cx - 1); gx <= Math.min(cols - 1, cx + 1); gx++) {
        const cell = gy * cols + gx;
        for (let k = start[cell]; k < start[cell + 1]; k++) {
          const i = items[k];
          if (i > best && this._covers(this._drawn[i], x, y)) best = i;
        }
      }
    }
    return best < 0 ? null : this._drawn[best];
  },

  // The icon is a square turned about its centre; a point on a transparent corner still counts,
  // as it did on the image element.
  _covers: function (m, x, y) {
    const half = this._iconSize(m.iconName) / 2;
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
    return this._drawn.includes(marker) ? L.point(marker.px, marker.py) : null;
  },

  _onMouseEvent: function (e) {
    const map = this._map;
    if (!map) return;
    const point = map.mouseEventToContainerPoint(e);
    if (e.type === 'mousemove') {
      if (map.dragging.moving() || map._animatingZoom) return map._fireDOMEvent(e, e.type, false);
      const hovered = this.markerAt(point.x, point.y);
      if (hovered !== this._hovered) {
        this._hovered = hovered;
        if (hovered) L.DomUtil.addClass(this._canvas, 'leaflet-interactive');
        else L.DomUtil.removeClass(this._canvas, 'leaflet-interactive');
      }
      return map._fireDOMEvent(e, e.type, false);
    }
    // A click that ends a drag of the map is no click on an icon, as with image markers.
    const clicks = e.type === 'click' || e.type === 'dblclick';
    const hit = clicks && map._draggableMoved(map) ? null : this.markerAt(point.x, point.y);
    map._fireDOMEvent(e, e.type, hit ? [hit] : false);
  },

  _onMouseOut: function () {
    this._hovered = null;
    if (this._canvas) L.DomUtil.removeClass(this._canvas, 'leaflet-interactive');
  },
});
