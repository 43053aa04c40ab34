// The paint worker of the marker layer (WorkerMarkerPainter in MarkerPainters.js starts it as a
// module worker): icons come in, then copies of the marker slots with the view; each comes back
// as a finished image bitmap with its layout (the painted markers and their hit grid).

import { SpritePainter } from './MarkerPainters.js';
import { MarkerLayout } from './MarkerLayout.js';

const painter = new SpritePainter();
const layout = new MarkerLayout();

self.onmessage = async (e) => {
  const m = e.data;
  if (m.icon !== undefined) return painter.setIcon(m.icon, m.image, m.size);
  try {
    const start = performance.now();
    const laid = layout.layout(m.state, m.slotCount, m.sizes, m.view);
    const composed = performance.now();
    const picture = painter.paint(laid.frame, laid.count, m.ratio, m.width, m.height);
    const painted = performance.now();
    // The picture's pixels go into the bitmap as they are: the canvas shows such a bitmap as it
    // would a premultiplied one, and the copy is a quarter to a third cheaper.
    const bitmap = await createImageBitmap(picture, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    const took = { layout: composed - start, compose: painted - composed, bitmap: performance.now() - painted };
    const buffers = [bitmap, laid.frame.buffer, laid.slots.buffer, laid.start.buffer, laid.items.buffer];
    self.postMessage({ id: m.id, bitmap, laid, took }, buffers);
  } catch (err) {
    self.postMessage({ id: m.id, error: String(err) });
  }
};
