// The program's pictures, drawn at build time: the product glyph in every icon size the page,
// its manifest and the window use (PNG, ICO and SVG), the maker's mark, and the three samplers'
// pictures. Written into the build folder, so they become embedded assets; drawing them here keeps
// every size in step with one drawing.
import { deflateSync } from 'node:zlib';
import type { Plugin } from 'vite';

type Rgba = readonly [number, number, number, number];
/** A signed distance in picture units (0 to 1): negative inside. */
type Shape = (x: number, y: number) => number;
type Paint = Rgba | ((x: number, y: number) => Rgba);
interface Layer {
  shape: Shape;
  paint: Paint;
}

const hex = (h: string, a = 1): Rgba => [
  parseInt(h.slice(1, 3), 16),
  parseInt(h.slice(3, 5), 16),
  parseInt(h.slice(5, 7), 16),
  a,
];

function roundedRect(x: number, y: number, w: number, h: number, r: number): Shape {
  const cx = x + w / 2;
  const cy = y + h / 2;
  return (px, py) => {
    const qx = Math.abs(px - cx) - (w / 2 - r);
    const qy = Math.abs(py - cy) - (h / 2 - r);
    return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
  };
}

function circle(cx: number, cy: number, r: number): Shape {
  return (px, py) => Math.hypot(px - cx, py - cy) - r;
}

/** A stroke of width `w` along a shape's edge. */
function outline(shape: Shape, w: number): Shape {
  return (px, py) => Math.abs(shape(px, py)) - w / 2;
}

/** A line from a to b with round ends. */
function capsule(ax: number, ay: number, bx: number, by: number, w: number): Shape {
  return (px, py) => {
    const dx = bx - ax;
    const dy = by - ay;
    const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
    return Math.hypot(px - ax - t * dx, py - ay - t * dy) - w / 2;
  };
}

function verticalGradient(top: Rgba, bottom: Rgba, y0: number, y1: number) {
  return (_x: number, y: number): Rgba => {
    const t = Math.max(0, Math.min(1, (y - y0) / (y1 - y0)));
    return [0, 1, 2, 3].map((i) => top[i] + (bottom[i] - top[i]) * t) as unknown as Rgba;
  };
}

/** Straight-alpha RGBA pixels, each layer's edge anti-aliased over one pixel. */
export function render(size: number, layers: readonly Layer[]): Uint8Array {
  const out = new Uint8Array(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const x = (px + 0.5) / size;
      const y = (py + 0.5) / size;
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (const layer of layers) {
        const cover = Math.max(0, Math.min(1, 0.5 - layer.shape(x, y) * size));
        if (cover === 0) continue;
        const c = typeof layer.paint === 'function' ? layer.paint(x, y) : layer.paint;
        const sa = c[3] * cover;
        // Source over, premultiplied.
        r = c[0] * sa + r * (1 - sa);
        g = c[1] * sa + g * (1 - sa);
        b = c[2] * sa + b * (1 - sa);
        a = sa + a * (1 - sa);
      }
      const i = (py * size + px) * 4;
      if (a > 0) {
        out[i] = Math.round(r / a);
        out[i + 1] = Math.round(g / a);
        out[i + 2] = Math.round(b / a);
      }
      out[i + 3] = Math.round(a * 255);
    }
  }
  return out;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

const concat = (parts: readonly Uint8Array[]): Uint8Array => new Uint8Array(Buffer.concat(parts));

export const PNG_SIGNATURE = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);

/** A PNG file of 8-bit RGBA pixels. */
export function encodePng(width: number, height: number, rgba: Uint8Array): Uint8Array {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = new Uint8Array(height * (width * 4 + 1));
  for (let y = 0; y < height; y++)
    rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  return concat([
    PNG_SIGNATURE,
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', new Uint8Array()),
  ]);
}

/** An ICO file holding each picture as a PNG image, in the order given. */
export function encodeIco(images: readonly { size: number; png: Uint8Array }[]): Uint8Array {
  const head = new Uint8Array(6 + 16 * images.length);
  const view = new DataView(head.buffer);
  view.setUint16(2, 1, true);
  view.setUint16(4, images.length, true);
  let offset = head.length;
  images.forEach(({ size, png }, i) => {
    const at = 6 + 16 * i;
    head[at] = size >= 256 ? 0 : size;
    head[at + 1] = size >= 256 ? 0 : size;
    view.setUint16(at + 4, 1, true);
    view.setUint16(at + 6, 32, true);
    view.setUint32(at + 8, png.length, true);
    view.setUint32(at + 12, offset, true);
    offset += png.length;
  });
  return concat([head, ...images.map((i) => i.png)]);
}

const ACCENT = '#f5921e';

// The product glyph on its tile, in the splash's 100-unit grid: a 3 by 4 grid of white rounded
// squares, one square in the accent colour to the left of the second row, and three outlined ones
// in the left column.
const GLYPH_FILLED: [number, number][] = [38, 54, 70].flatMap((x) =>
  [22, 38, 54, 70].map((y) => [x, y] as [number, number]),
);
const GLYPH_OUTLINED = [22, 54, 70];

function glyphLayers(): Layer[] {
  const u = (v: number) => v / 100;
  const tile = roundedRect(0, 0, 1, 1, 0.22);
  const layers: Layer[] = [
    { shape: tile, paint: verticalGradient(hex('#2b2b30'), hex('#141416'), 0, 1) },
    {
      shape: outline(roundedRect(u(0.75), u(0.75), u(98.5), u(98.5), u(21.25)), u(1.5)),
      paint: hex('#ffffff', 0.16),
    },
  ];
  for (const [x, y] of GLYPH_FILLED)
    layers.push({ shape: roundedRect(u(x), u(y), u(12), u(12), u(3)), paint: hex('#ffffff') });
  layers.push({ shape: roundedRect(u(22), u(38), u(12), u(12), u(3)), paint: hex(ACCENT) });
  for (const y of GLYPH_OUTLINED)
    layers.push({
      shape: outline(roundedRect(u(22.75), u(y + 0.75), u(10.5), u(10.5), u(2.5)), u(1.5)),
      paint: hex('#ffffff'),
    });
  return layers;
}

/** The maker's mark: a white V on an accent tile. */
function markLayers(): Layer[] {
  return [
    { shape: roundedRect(0, 0, 1, 1, 0.22), paint: hex(ACCENT) },
    { shape: capsule(0.28, 0.28, 0.5, 0.74, 0.13), paint: hex('#ffffff') },
    { shape: capsule(0.72, 0.28, 0.5, 0.74, 0.13), paint: hex('#ffffff') },
  ];
}

interface DeviceLook {
  body: string;
  display: string;
  keys: string;
  accent: string;
  knobs: string;
}

/** A sampler seen from above: body, display, two knobs and its grid of twelve keys. */
function deviceLayers(look: DeviceLook): Layer[] {
  const layers: Layer[] = [
    // A soft shadow under the body.
    { shape: roundedRect(0.13, 0.07, 0.76, 0.9, 0.06), paint: hex('#000000', 0.25) },
    { shape: roundedRect(0.12, 0.05, 0.76, 0.9, 0.05), paint: hex(look.body) },
    { shape: roundedRect(0.18, 0.1, 0.4, 0.14, 0.015), paint: hex(look.display) },
    { shape: circle(0.7, 0.17, 0.055), paint: hex(look.knobs) },
    { shape: circle(0.82, 0.17, 0.035), paint: hex(look.knobs) },
  ];
  for (let row = 0; row < 4; row++)
    for (let col = 0; col < 3; col++)
      layers.push({
        shape: roundedRect(0.2 + col * 0.21, 0.32 + row * 0.155, 0.17, 0.12, 0.02),
        paint: hex(row === 3 && col === 2 ? look.accent : look.keys),
      });
  return layers;
}

const DEVICES: Record<string, DeviceLook> = {
  'device-ep133.png': {
    body: '#d7d8d4',
    display: '#1d1f1e',
    keys: '#4a4c4e',
    accent: ACCENT,
    knobs: '#2f3133',
  },
  'device-ep1320.png': {
    body: '#2b2724',
    display: '#0f0e0d',
    keys: '#d9cfb8',
    accent: '#b3402a',
    knobs: '#8c7b5a',
  },
  'device-ep40.png': {
    body: '#21473a',
    display: '#0e1a16',
    keys: '#e3e1d6',
    accent: '#f2c230',
    knobs: '#14302a',
  },
};

const DEVICE_SIZE = 256;
export const ICON_SIZES = [72, 96, 128, 144, 152, 192, 384, 512];
export const FAVICON_SIZES = [16, 32, 48, 64];
/** The sizes in the ICO file, in its order. */
export const ICO_SIZES = [64, 32, 24, 16];

function glyphSvg(): string {
  const filled = GLYPH_FILLED.map(
    ([x, y]) => `<rect x="${x}" y="${y}" width="12" height="12" rx="3"/>`,
  ).join('');
  const outlined = GLYPH_OUTLINED.map(
    (y) => `<rect x="22.75" y="${y + 0.75}" width="10.5" height="10.5" rx="2.5"/>`,
  ).join('');
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">' +
    '<defs><linearGradient id="face" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="#2b2b30"/><stop offset="1" stop-color="#141416"/>' +
    '</linearGradient></defs>' +
    '<rect width="100" height="100" rx="22" fill="url(#face)"/>' +
    `<g fill="#ffffff">${filled}</g>` +
    `<rect x="22" y="38" width="12" height="12" rx="3" fill="${ACCENT}"/>` +
    `<g fill="none" stroke="#ffffff" stroke-width="1.5">${outlined}</g>` +
    '</svg>\n'
  );
}

/** Every picture, by its path in the build folder. */
export function drawIcons(): Map<string, Uint8Array> {
  const glyph = glyphLayers();
  const glyphPngs = new Map<number, Uint8Array>();
  const glyphPng = (size: number) => {
    let png = glyphPngs.get(size);
    if (!png) {
      png = encodePng(size, size, render(size, glyph));
      glyphPngs.set(size, png);
    }
    return png;
  };
  const mark = (size: number) => encodePng(size, size, render(size, markLayers()));
  const ico = encodeIco(ICO_SIZES.map((size) => ({ size, png: glyphPng(size) })));

  const out = new Map<string, Uint8Array>();
  out.set('favicon.ico', ico);
  out.set('assets/favicon.ico', ico);
  out.set('assets/favicon.svg', new TextEncoder().encode(glyphSvg()));
  out.set('assets/favicon.png', glyphPng(32));
  for (const size of FAVICON_SIZES) out.set(`assets/favicon-${size}.png`, glyphPng(size));
  for (const size of ICON_SIZES) out.set(`assets/icon-${size}x${size}.png`, glyphPng(size));
  out.set('assets/icon-512x512-original.png', glyphPng(512));
  const mark512 = mark(512);
  out.set('logo192.png', mark(192));
  out.set('logo512.png', mark512);
  out.set('assets/vantorel-mark.png', mark512);
  for (const [name, look] of Object.entries(DEVICES))
    out.set(
      `assets/devices/${name}`,
      encodePng(DEVICE_SIZE, DEVICE_SIZE, render(DEVICE_SIZE, deviceLayers(look))),
    );
  return out;
}

/** Emits the pictures into the build. */
export function iconsPlugin(): Plugin {
  return {
    name: 'kestrin-icons',
    apply: 'build',
    generateBundle() {
      for (const [fileName, source] of drawIcons())
        this.emitFile({ type: 'asset', fileName, source });
    },
  };
}
