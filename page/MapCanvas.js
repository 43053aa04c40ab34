// A canvas over the whole map view in a pane of its own, for the layers that paint everything
// anew when the view changes (the labels, the range rings): fitted to the view before each paint,
// with the numbers that turn mercator units (0..1 across the world) into its pixels.

export function mapCanvas(map, paneName, zIndex) {
  if (!map.getPane(paneName)) map.createPane(paneName).style.zIndex = String(zIndex);
  const canvas = document.createElement('canvas');
  canvas.className = 'leaflet-zoom-hide';
  canvas.style.pointerEvents = 'none';
  canvas.style.position = 'absolute';
  map.getPane(paneName).appendChild(canvas);
  return canvas;
}

// Sizes and places the canvas over the view and clears it; gives its 2D context (drawing in CSS
// pixels of the view), the view's size and the mercator-to-view numbers: x = mx * scale - offsetX.
export function fitMapCanvas(map, canvas) {
  const size = map.getSize();
  const ratio = window.devicePixelRatio || 1;
  const origin = map.containerPointToLayerPoint([0, 0]);
  L.DomUtil.setPosition(canvas, origin);
  const width = Math.max(1, Math.round(size.x * ratio));
  const height = Math.max(1, Math.round(size.y * ratio));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    canvas.style.width = size.x + 'px';
    canvas.style.height = size.y + 'px';
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  const pixelOrigin = map.getPixelOrigin();
  return {
    ctx,
    width: size.x,
    height: size.y,
    scale: map.options.crs.scale(map.getZoom()),
    offsetX: pixelOrigin.x + origin.x,
    offsetY: pixelOrigin.y + origin.y,
  };
}
