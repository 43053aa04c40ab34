// The two ways the marker layer (CanvasMarkerLayer.js) paints its icons. Each painter is given
// the markers to paint, bottom first, with their container positions, and the loaded icon images.
//
// With a graphics processor, WebGL draws: all icons go out in one instanced draw, turned in the
// shader, and the main thread only fills one array. Without one, the 2D canvas draws: measured in
// Chromium, its software WebGL (SwiftShader) took seconds per frame of 10,000 icons, while the 2D
// canvas costs a few microseconds of main-thread time per icon (docs/performance.md).

// Icons are painted turned to the nearest of these steps on the 2D canvas; the error of at most
// 1.5 degrees moves the tip of the largest icon by less than a pixel.
const TURN_STEP_DEG = 3;
const TURN_STEPS = 360 / TURN_STEP_DEG;

function iconTurnStep(angle) {
  const step = Math.round((((angle % 360) + 360) % 360) / TURN_STEP_DEG) % TURN_STEPS;
  return step >= 0 ? step : 0;
}

// 2D canvas: each icon is scaled once per screen density (and turned once per step) with the
// browser's best filter, then copied on whole device pixels, which keeps it sharp.
class CanvasMarkerPainter {
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.sprites = new Map(); // icon name -> { ratio, upright, turned[] }
  }

  paint(drawn, iconOf, ratio) {
    const ctx = this.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    for (const m of drawn) {
      const step = iconTurnStep(m.rotationAngle);
      const sprite = this._sprite(iconOf(m.iconName), ratio, step);
      const s = sprite.width;
      const x = Math.round(m.px * ratio - s / 2);
      const y = Math.round(m.py * ratio - s / 2);
      if (m.glow) {
        // Two stacked red shadows make the pinned icon's glow.
        ctx.shadowColor = '#ff0000';
        ctx.shadowBlur = 12 * ratio;
        ctx.drawImage(sprite, x, y);
        ctx.drawImage(sprite, x, y);
        ctx.shadowBlur = 0;
        ctx.shadowColor = 'transparent';
      } else {
        ctx.drawImage(sprite, x, y);
      }
    }
  }

  _sprite(icon, ratio, step) {
    let entry = this.sprites.get(icon.name);
    if (!entry || entry.ratio !== ratio || entry.image !== icon.image) {
      entry = { ratio, image: icon.image, upright: null, turned: [] };
      const px = Math.max(1, Math.round(icon.size * ratio));
      entry.upright = this._draw(icon.image, px, px, 0);
      this.sprites.set(icon.name, entry);
    }
    if (step === 0) return entry.upright;
    if (!entry.turned[step]) {
      const s = entry.upright.width;
      // The turned square's diagonal, with the parity of s so that the centre stays on the grid.
      entry.turned[step] = this._draw(icon.image, s, s + 2 * Math.ceil(s * 0.21), step * TURN_STEP_DEG);
    }
    return entry.turned[step];
  }

  _draw(image, iconPx, side, degrees) {
    const sprite = document.createElement('canvas');
    sprite.width = side;
    sprite.height = side;
    const ctx = sprite.getContext('2d');
    ctx.imageSmoothingQuality = 'high';
    ctx.translate(side / 2, side / 2);
    ctx.rotate((degrees * Math.PI) / 180);
    ctx.drawImage(image, -iconPx / 2, -iconPx / 2, iconPx, iconPx);
    return sprite;
  }

  // Makes the browser finish the drawing (for measurements).
  finish() {
    this.ctx.getImageData(0, 0, 1, 1);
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

class GlMarkerPainter {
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
    this.instances = new Float32Array(1024 * INSTANCE_FLOATS);
    this.program = this._program();
    if (!this.program) return;
    this._buffers();
    this.lost = false;
    canvas.addEventListener('webglcontextlost', (e) => {
      e.preventDefault();
      this.lost = true;
    });
    canvas.addEventListener('webglcontextrestored', () => {
      this.cells = new Map();
      this.program = this._program();
      this._buffers();
      this.lost = false;
    });
  }

  _program() {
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
    this.view = gl.getUniformLocation(program, 'view');
    this.spread = gl.getUniformLocation(program, 'spread');
    return program;
  }

  _buffers() {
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
  _cell(icon) {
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

  paint(drawn, iconOf, ratio, viewWidth, viewHeight) {
    const gl = this.gl;
    if (this.lost || !this.program) return;
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    if (drawn.length === 0) return;
    if (this.instances.length < drawn.length * INSTANCE_FLOATS) {
      this.instances = new Float32Array(drawn.length * 2 * INSTANCE_FLOATS);
    }
    const data = this.instances;
    let count = 0;
    let glowing = false;
    for (const m of drawn) {
      const cell = this._cell(iconOf(m.iconName));
      if (!cell) continue;
      const o = count++ * INSTANCE_FLOATS;
      const size = iconOf(m.iconName).size;
      // Upright icons of even size sit on whole device pixels, as image markers do.
      data[o] = Math.round(m.px * ratio) / ratio;
      data[o + 1] = Math.round(m.py * ratio) / ratio;
      data[o + 2] = size;
      data[o + 3] = (m.rotationAngle * Math.PI) / 180;
      data[o + 4] = cell[0];
      data[o + 5] = cell[1];
      data[o + 6] = m.glow ? 1 : 0;
      if (m.glow) glowing = true;
    }
    gl.useProgram(this.program);
    gl.bindVertexArray(this.vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.instanceBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, data.subarray(0, count * INSTANCE_FLOATS), gl.DYNAMIC_DRAW);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.atlas);
    gl.uniform2f(this.view, viewWidth, viewHeight);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    if (glowing) {
      // Halos first, so that they lie under the icons; 12 px past the edge of each side.
      gl.uniform1f(this.spread, 1.6);
      gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, count);
    }
    gl.uniform1f(this.spread, 1.0);
    gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, count);
    gl.bindVertexArray(null);
  }

  finish() {
    this.gl.readPixels(0, 0, 1, 1, this.gl.RGBA, this.gl.UNSIGNED_BYTE, new Uint8Array(4));
  }
}
