// The painters of the marker layer (CanvasMarkerLayer.js). Each is given the marker slots, the
// view and the loaded icons, lays the markers out (MarkerLayout.js) and paints them; `show` takes
// the layout, puts the canvas in place for the picture and is called just before it appears.
//
// With a graphics processor, WebGL draws: all icons go out in one instanced draw, turned in the
// shader. Without one, the markers are laid out and the picture composed from sprites in a worker,
// so that the page's main thread only hands over a copy of the slots and the view; on the main
// thread only where the browser has no workers that can make image bitmaps.

import { MarkerLayout } from './MarkerLayout.js';

// The sprite painter: it composes the picture itself, in an array of pixels, from kept sprites.
// A software canvas costs several microseconds per drawn image, and many times that while other
// programs keep the processor busy; copying a sprite's pixels costs a few nanoseconds each. It
// keeps its constants and helpers to itself inside the function that makes it.
function spritePainterClass() {
  // Icons are painted turned to the nearest of these steps; the error of at most 1.5 degrees
  // moves the tip of the largest icon by less than a pixel.
  const TURN_STEP_DEG = 3;
  const TURN_STEPS = 360 / TURN_STEP_DEG;
  // The pinned icon's glow: two stacked red shadows, blurred this much (CSS px), reaching about
  // one and a half times as far.
  const GLOW_BLUR_PX = 12;

  function turnStep(angle) {
    const step = Math.round((((angle % 360) + 360) % 360) / TURN_STEP_DEG) % TURN_STEPS;
    return step >= 0 ? step : 0;
  }

  // The pixel d (not opaque) laid over the pixel p, both RGBA words, not premultiplied.
  function under(d, p) {
    const da = d >>> 24;
    const keep = ((p >>> 24) * (255 - da)) / 255;
    const a = da + keep;
    const fd = da / a;
    const fp = keep / a;
    const r = ((d & 255) * fd + (p & 255) * fp + 0.5) | 0;
    const g = (((d >>> 8) & 255) * fd + ((p >>> 8) & 255) * fp + 0.5) | 0;
    const b = (((d >>> 16) & 255) * fd + ((p >>> 16) & 255) * fp + 0.5) | 0;
    return ((((a + 0.5) | 0) << 24) | (b << 16) | (g << 8) | r) >>> 0;
  }

  function newCanvas(side) {
    if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(side, side);
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    return canvas;
  }

  // The visible pixels of a square picture, row by row: runs of [row, first column, length,
  // offset into pixels], the pixels as 32-bit RGBA words (not premultiplied).
  function spriteOf(canvas) {
    const side = canvas.width;
    const words = new Uint32Array(canvas.getContext('2d').getImageData(0, 0, side, side).data.buffer);
    const runs = [];
    const pixels = [];
    for (let y = 0; y < side; y++) {
      for (let x = 0; x < side; x++) {
        if (words[y * side + x] >>> 24 === 0) continue;
        const first = x;
        while (x < side && words[y * side + x] >>> 24 !== 0) x++;
        runs.push(y, first, x - first, pixels.length);
        for (let k = first; k < x; k++) pixels.push(words[y * side + k]);
      }
    }
    return { side, runs: Int32Array.from(runs), pixels: Uint32Array.from(pixels) };
  }

  return class SpritePainter {
    // Floats per marker in a frame: container x and y (CSS px), icon number, angle (degrees), glow.
    static FLOATS = 5;

    constructor() {
      this.icons = []; // icon number -> { image, size, ratio, sprites[], glows[] }
      this.picture = null; // ImageData
    }

    setIcon(index, image, size) {
      this.icons[index] = { image, size, ratio: 0, sprites: [], glows: [] };
    }

    // The picture of a frame, width x height device pixels. The markers are laid topmost first,
    // each under what is already there: where icons pile up, a pixel already covered costs one
    // look, and only the edges of icons that show are blended.
    paint(frame, count, ratio, width, height) {
      if (!this.picture || this.picture.width !== width || this.picture.height !== height) {
        this.picture = new ImageData(width, height);
      }
      const out = new Uint32Array(this.picture.data.buffer);
      out.fill(0);
      for (let o = (count - 1) * SpritePainter.FLOATS; o >= 0; o -= SpritePainter.FLOATS) {
        const icon = this.icons[frame[o + 2]];
        if (!icon) continue;
        const sprite = this.sprite(icon, ratio, turnStep(frame[o + 3]), frame[o + 4] !== 0);
        const left = Math.round(frame[o] * ratio - sprite.side / 2);
        const top = Math.round(frame[o + 1] * ratio - sprite.side / 2);
        SpritePainter.layUnder(sprite, left, top, out, width, height);
      }
      return this.picture;
    }

    // Lays the sprite under the picture: the same as laying the picture over the sprite as a
    // canvas would ("source-over"), so that markers may be laid topmost first.
    static layUnder(sprite, left, top, out, width, height) {
      const { runs, pixels } = sprite;
      for (let r = 0; r < runs.length; r += 4) {
        const y = top + runs[r];
        if (y < 0 || y >= height) continue;
        let x = left + runs[r + 1];
        let n = runs[r + 2];
        let k = runs[r + 3];
        if (x < 0) {
          n += x;
          k -= x;
          x = 0;
        }
        if (x + n > width) n = width - x;
        let at = y * width + x;
        for (const end = at + n; at < end; at++, k++) {
          const d = out[at];
          if (d === 0) out[at] = pixels[k];
          else if (d < 0xff000000) out[at] = under(d, pixels[k]);
        }
      }
    }

    // Each icon is scaled once per screen density (and turned once per step) with the browser's
    // best filter, and later copied on whole device pixels, which keeps it sharp.
    sprite(icon, ratio, step, glow) {
      if (icon.ratio !== ratio) {
        icon.ratio = ratio;
        icon.sprites = [];
        icon.glows = [];
      }
      const kept = glow ? icon.glows : icon.sprites;
      if (!kept[step]) {
        const px = Math.max(1, Math.round(icon.size * ratio));
        // The turned square's diagonal, with the parity of px so that the centre stays on the grid.
        let side = step === 0 ? px : px + 2 * Math.ceil(px * 0.21);
        if (glow) side += 2 * Math.ceil(1.5 * GLOW_BLUR_PX * ratio);
        kept[step] = spriteOf(this.draw(icon.image, px, side, step * TURN_STEP_DEG, glow ? GLOW_BLUR_PX * ratio : 0));
      }
      return kept[step];
    }

    draw(image, iconPx, side, degrees, blur) {
      const canvas = newCanvas(side);
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      ctx.imageSmoothingQuality = 'high';
      ctx.translate(side / 2, side / 2);
      ctx.rotate((degrees * Math.PI) / 180);
      if (blur) {
        ctx.shadowColor = '#ff0000';
        ctx.shadowBlur = blur;
        ctx.drawImage(image, -iconPx / 2, -iconPx / 2, iconPx, iconPx);
      }
      ctx.drawImage(image, -iconPx / 2, -iconPx / 2, iconPx, iconPx);
      return canvas;
    }
  };
}

export const SpritePainter = spritePainterClass();

// 2D on the main thread, where there is no worker to paint.
export class CanvasMarkerPainter {
  constructor(canvas) {
    this.ctx = canvas.getContext('2d');
    this.sprites = new SpritePainter();
    this.layout = new MarkerLayout();
  }

  addIcon(number, icon) {
    this.sprites.setIcon(number, icon.bitmap || icon.image, icon.size);
  }

  paint(job, show) {
    const laid = this.layout.layout(job.state, job.slotCount, job.sizes, job.view);
    show(laid);
    const picture = this.sprites.paint(laid.frame, laid.count, job.ratio, job.width, job.height);
    this.ctx.putImageData(picture, 0, 0);
  }

  // Makes the browser finish the drawing (for measurements).
  finish() {
    this.ctx.getImageData(0, 0, 1, 1);
  }

  painted() {
    return Promise.resolve();
  }

  destroy() {}
}

// 2D in a worker. The main thread sends a copy of the marker slots and the view, and puts each
// finished picture on its canvas together with the canvas's place and the picture's hit grid, so
// that picture, place and clicks change in the same frame. One frame is painted at a time;
// updates that come meanwhile are folded into the newest.
export class WorkerMarkerPainter {
  // Null where the browser lacks what it needs.
  static create(canvas) {
    if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function' || typeof createImageBitmap !== 'function')
      return null;
    const context = canvas.getContext('bitmaprenderer');
    if (!context) return null;
    let worker;
    try {
      worker = new Worker(new URL('./MarkerPaintWorker.js', import.meta.url), { type: 'module' });
    } catch (err) {
      console.error('Marker paint worker:', err);
      return null;
    }
    return new WorkerMarkerPainter(context, worker);
  }

  constructor(context, worker) {
    this.context = context;
    this.worker = worker;
    this.sent = 0;
    this.inFlight = null; // { id, show } of the frame being painted
    this.waiting = null; // the newest frame not yet sent
    this.idleWaiters = [];
    this.failed = false;
    this.lastPaint = null; // the worker's times for the last frame, ms (for measurements)
    this.onFailure = null;
    worker.onmessage = (e) => this.received(e.data);
    worker.onerror = (e) => this.fail(e.message);
  }

  // The layer then paints on the main thread.
  fail(reason) {
    console.error('Marker paint worker:', reason);
    this.failed = true;
    this.inFlight = null;
    this.waiting = null;
    this.wakeIdleWaiters();
    if (this.onFailure) this.onFailure();
  }

  addIcon(number, icon) {
    if (!(icon.bitmap instanceof ImageBitmap)) return this.fail('no bitmap of the icon');
    this.worker.postMessage({ icon: number, image: icon.bitmap, size: icon.size });
  }

  paint(job, show) {
    if (this.failed) return;
    // The slots are copied only when the frame goes out, so that a frame folded into a newer one
    // costs nothing.
    this.waiting = { job, show };
    if (!this.inFlight) this.sendWaiting();
  }

  sendWaiting() {
    const { job, show } = this.waiting;
    this.waiting = null;
    const id = ++this.sent;
    const state = job.state.slice(0, job.slotCount * MarkerLayout.FIELDS);
    const message = { id, state, slotCount: job.slotCount, sizes: job.sizes, view: job.view, ratio: job.ratio, width: job.width, height: job.height };
    this.inFlight = { id, show };
    this.worker.postMessage(message, [state.buffer]);
  }

  received({ id, bitmap, laid, took, error }) {
    if (error) return this.fail(error);
    const frame = this.inFlight;
    if (!frame || frame.id !== id) return bitmap.close();
    this.inFlight = null;
    this.lastPaint = took;
    if (frame.show(laid) === false) bitmap.close();
    else this.context.transferFromImageBitmap(bitmap);
    if (this.waiting) this.sendWaiting();
    else this.wakeIdleWaiters();
  }

  wakeIdleWaiters() {
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const wake of waiters) wake();
  }

  finish() {}

  // Settles once the newest frame is on the canvas.
  painted() {
    if (!this.inFlight && !this.waiting) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  destroy() {
    this.worker.terminate();
    this.inFlight = null;
    this.waiting = null;
    this.wakeIdleWaiters();
  }
}

const ATLAS_CELL_PX = 128; // the icon images' own size: sharp up to a 2.4x screen at 52 CSS px
const ATLAS_CELLS = 8; // per side: 64 icons, the program has 52
const INSTANCE_FLOATS = 8; // x, y, size, angle, cell column, cell row, glow, spare

const MARKER_VERTEX_SHADER = `#version 300 es
in vec2 corner;
in vec4 place;
in vec3 look;
uniform vec2 view;
uniform float spread;
out vec2 uv;
out vec2 local;
flat out vec2 cellOrigin;
void main() {
  float c = cos(place.w);
  float s = sin(place.w);
  vec2 p = corner * place.z * spread;
  vec2 at = place.xy + vec2(c * p.x - s * p.y, s * p.x + c * p.y);
  gl_Position = vec4(at.x / view.x * 2.0 - 1.0, 1.0 - at.y / view.y * 2.0, 0.0, 1.0);
  local = corner * spread + 0.5;
  cellOrigin = look.xy;
  uv = (look.xy + local) / ${ATLAS_CELLS}.0;
  // The glow pass keeps only glowing markers: the others collapse to nothing.
  if (spread > 1.0 && look.z < 0.5) gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
}`;

const MARKER_FRAGMENT_SHADER = `#version 300 es
precision highp float;
uniform sampler2D atlas;
uniform float spread;
in vec2 uv;
in vec2 local;
flat in vec2 cellOrigin;
out vec4 colour;
float alphaAt(vec2 at) {
  if (at.x < 0.0 || at.y < 0.0 || at.x > 1.0 || at.y > 1.0) return 0.0;
  return textureLod(atlas, (cellOrigin + at) / ${ATLAS_CELLS}.0, 3.0).a;
}
void main() {
  if (spread <= 1.0) {
    colour = texture(atlas, uv);
    return;
  }
  // A soft red halo around the icon's shape, as two stacked 6 px drop shadows look.
  float sum = 0.0;
  for (int i = 0; i < 16; i++) {
    float a = float(i) * 0.3927;
    vec2 d = vec2(cos(a), sin(a));
    sum += alphaAt(local + d * 0.12) + alphaAt(local + d * 0.24);
  }
  float glow = min(1.0, sum / 32.0 * 2.5);
  colour = vec4(glow, 0.0, 0.0, glow);
}`;

export class GlMarkerPainter {
  // Null when the browser gives no WebGL 2 context, or only a software one unless softwareToo.
  static create(canvas, softwareToo) {
    const gl = canvas.getContext('webgl2', {
      alpha: true,
      premultipliedAlpha: true,
      antialias: false,
      failIfMajorPerformanceCaveat: !softwareToo,
    });
    if (!gl) return null;
    if (!softwareToo && GlMarkerPainter.software(gl)) return null;
    const painter = new GlMarkerPainter(canvas, gl);
    return painter.program ? painter : null;
  }

  // Chromium hands out a software WebGL without complaint where there is no graphics processor.
  static software(gl) {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    return /swiftshader|llvmpipe|softpipe|software/i.test(renderer);
  }

  constructor(canvas, gl) {
    this.canvas = canvas;
    this.gl = gl;
    this.cells = new Map(); // icon name -> [column, row]
    this.layout = new MarkerLayout();
    this.instances = new Float32Array(1024 * INSTANCE_FLOATS);
    this.program = this.linkProgram();
    if (!this.program) return;
    this.makeBuffers();
    this.lost = false;
    canvas.addEventListener('webglcontextlost', (e) => {
      e.preventDefault();
      this.lost = true;
    });
    canvas.addEventListener('webglcontextrestored', () => {
      this.cells = new Map();
      this.program = this.linkProgram();
      this.makeBuffers();
      this.lost = false;
    });
  }

  linkProgram() {
    const gl = this.gl;
    const compile = (type, text) => {
      const shader = gl.createShader(type);
      gl.shaderSource(shader, text);
      gl.compileShader(shader);
      if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
        console.error('Marker shader:', gl.getShaderInfoLog(shader));
        return null;
      }
      return shader;
    };
    const vs = compile(gl.VERTEX_SHADER, MARKER_VERTEX_SHADER);
    const fs = compile(gl.FRAGMENT_SHADER, MARKER_FRAGMENT_SHADER);
    if (!vs || !fs) return null;
    const program = gl.createProgram();
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      console.error('Marker shader program:', gl.getProgramInfoLog(program));
      return null;
    }
    this.viewUniform = gl.getUniformLocation(program, 'view');
    this.spreadUniform = gl.getUniformLocation(program, 'spread');
    return program;
  }

  makeBuffers() {
    const gl = this.gl;
    if (!this.program) return;
    this.vao = gl.createVertexArray();
    gl.bindVertexArray(this.vao);
    const corners = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, corners);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-0.5, -0.5, 0.5, -0.5, -0.5, 0.5, 0.5, 0.5]), gl.STATIC_DRAW);
    const corner = gl.getAttribLocation(this.program, 'corner');
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    this.instanceBuffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, this.instanceBuffer);
    const stride = INSTANCE_FLOATS * 4;
    const place = gl.getAttribLocation(this.program, 'place');
    gl.enableVertexAttribArray(place);
    gl.vertexAttribPointer(place, 4, gl.FLOAT, false, stride, 0);
    gl.vertexAttribDivisor(place, 1);
    const look = gl.getAttribLocation(this.program, 'look');
    gl.enableVertexAttribArray(look);
    gl.vertexAttribPointer(look, 3, gl.FLOAT, false, stride, 16);
    gl.vertexAttribDivisor(look, 1);
    gl.bindVertexArray(null);

    this.atlas = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, this.atlas);
    const side = ATLAS_CELL_PX * ATLAS_CELLS;
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, side, side, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  }

  // The icon's place in the atlas, uploading it on first use; null when the atlas is full.
  atlasCell(icon) {
    let cell = this.cells.get(icon.name);
    if (cell !== undefined) return cell;
    const index = this.cells.size;
    if (index >= ATLAS_CELLS * ATLAS_CELLS) return null;
    cell = [index % ATLAS_CELLS, Math.floor(index / ATLAS_CELLS)];
    // Every image goes in at the cell's size, whatever its own.
    const scaled = document.createElement('canvas');
    scaled.width = ATLAS_CELL_PX;
    scaled.height = ATLAS_CELL_PX;
    const ctx = scaled.getContext('2d');
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(icon.image, 0, 0, ATLAS_CELL_PX, ATLAS_CELL_PX);
    const gl = this.gl;
    gl.bindTexture(gl.TEXTURE_2D, this.atlas);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, cell[0] * ATLAS_CELL_PX, cell[1] * ATLAS_CELL_PX, gl.RGBA, gl.UNSIGNED_BYTE, scaled);
    gl.generateMipmap(gl.TEXTURE_2D);
    this.cells.set(icon.name, cell);
    return cell;
  }

  paint(job, show) {
    const gl = this.gl;
    const laid = this.layout.layout(job.state, job.slotCount, job.sizes, job.view);
    show(laid);
    if (this.lost || !this.program) return;
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    if (laid.count === 0) return;
    if (this.instances.length < laid.count * INSTANCE_FLOATS) {
      this.instances = new Float32Array(laid.count * 2 * INSTANCE_FLOATS);
    }
    const data = this.instances;
    const frame = laid.frame;
    const ratio = job.ratio;
    let count = 0;
    let glowing = false;
    for (let i = 0; i < laid.count; i++) {
      const f = i * MarkerLayout.FRAME_FLOATS;
      const icon = job.iconOf(frame[f + 2]);
      const cell = this.atlasCell(icon);
      if (!cell) continue;
      const o = count++ * INSTANCE_FLOATS;
      // Upright icons of even size sit on whole device pixels, as image markers do.
      data[o] = Math.round(frame[f] * ratio) / ratio;
      data[o + 1] = Math.round(frame[f + 1] * ratio) / ratio;
      data[o + 2] = icon.size;
      data[o + 3] = (frame[f + 3] * Math.PI) / 180;
      data[o + 4] = cell[0];
      data[o + 5] = cell[1];
      data[o + 6] = frame[f + 4];
      if (frame[f + 4]) glowing = true;
    }
    gl.useProgram(this.program);
    gl.bindVertexArray(this.vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.instanceBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, data.subarray(0, count * INSTANCE_FLOATS), gl.DYNAMIC_DRAW);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.atlas);
    gl.uniform2f(this.viewUniform, job.view.width, job.view.height);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    if (glowing) {
      // Halos first, so that they lie under the icons; 12 px past the edge of each side.
      gl.uniform1f(this.spreadUniform, 1.6);
      gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, count);
    }
    gl.uniform1f(this.spreadUniform, 1.0);
    gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, count);
    gl.bindVertexArray(null);
  }

  // Icons go into the atlas when first painted.
  addIcon() {}

  finish() {
    this.gl.readPixels(0, 0, 1, 1, this.gl.RGBA, this.gl.UNSIGNED_BYTE, new Uint8Array(4));
  }

  painted() {
    return Promise.resolve();
  }

  destroy() {}
}
