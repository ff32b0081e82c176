// @vitest-environment node
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { drawIcons, encodeIco, encodePng, ICO_SIZES, PNG_SIGNATURE, render } from './icons';

/** A PNG's size, and its pixels when it is 8-bit RGBA without interlacing. */
function readPng(bytes: Uint8Array): { width: number; height: number; pixels: Uint8Array } {
  expect([...bytes.subarray(0, 8)]).toEqual([...PNG_SIGNATURE]);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8;
  let width = 0;
  let height = 0;
  const data: Uint8Array[] = [];
  while (at < bytes.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      expect([...body.subarray(8)]).toEqual([8, 6, 0, 0, 0]);
    }
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(data));
  const pixels = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    expect(rows[y * (width * 4 + 1)]).toBe(0);
    pixels.set(rows.subarray(y * (width * 4 + 1) + 1, (y + 1) * (width * 4 + 1)), y * width * 4);
  }
  return { width, height, pixels };
}

describe('the program pictures', () => {
  const icons = drawIcons();

  it('draws every icon and device picture the page, its manifest and the window ask for', () => {
    const expected = [
      'favicon.ico',
      'logo192.png',
      'logo512.png',
      'assets/favicon.ico',
      'assets/favicon.svg',
      'assets/favicon.png',
      ...[16, 32, 48, 64].map((s) => `assets/favicon-${s}.png`),
      ...[72, 96, 128, 144, 152, 192, 384, 512].map((s) => `assets/icon-${s}x${s}.png`),
      'assets/icon-512x512-original.png',
      'assets/vantorel-mark.png',
      'assets/devices/device-ep133.png',
      'assets/devices/device-ep1320.png',
      'assets/devices/device-ep40.png',
    ];
    expect([...icons.keys()].sort()).toEqual(expected.sort());
  });

  it.each([
    ['assets/favicon-16.png', 16],
    ['assets/favicon.png', 32],
    ['assets/icon-192x192.png', 192],
    ['assets/icon-512x512.png', 512],
    ['logo192.png', 192],
    ['logo512.png', 512],
    ['assets/devices/device-ep40.png', 256],
  ])('%s is a %i-pixel square PNG', (name, size) => {
    const png = readPng(icons.get(name)!);
    expect([png.width, png.height]).toEqual([size, size]);
  });

  it.each([
    ['favicon.ico', 'assets/favicon.ico'],
    ['assets/favicon.png', 'assets/favicon-32.png'],
    ['assets/icon-512x512.png', 'assets/icon-512x512-original.png'],
    ['logo512.png', 'assets/vantorel-mark.png'],
  ])('%s and %s are the same file', (a, b) => {
    expect(Buffer.from(icons.get(a)!).equals(Buffer.from(icons.get(b)!))).toBe(true);
  });

  it('holds the 64, 32, 24 and 16 pixel glyphs as PNG images in the ICO', () => {
    const ico = icons.get('favicon.ico')!;
    const view = new DataView(ico.buffer, ico.byteOffset, ico.byteLength);
    expect([view.getUint16(0, true), view.getUint16(2, true), view.getUint16(4, true)]).toEqual([
      0,
      1,
      ICO_SIZES.length,
    ]);
    ICO_SIZES.forEach((size, i) => {
      const at = 6 + 16 * i;
      expect(ico[at]).toBe(size);
      const length = view.getUint32(at + 8, true);
      const offset = view.getUint32(at + 12, true);
      expect(readPng(ico.subarray(offset, offset + length)).width).toBe(size);
    });
  });

  it('draws the glyph: transparent corners, the accent square, white keys', () => {
    const { pixels, width } = readPng(icons.get('assets/icon-512x512.png')!);
    const at = (x: number, y: number) => [
      ...pixels.subarray((y * width + x) * 4, (y * width + x) * 4 + 4),
    ];
    expect(at(0, 0)[3]).toBe(0);
    // The centre of the accent square (22..34, 38..50 of 100) and of the first white one.
    expect(at(Math.round(0.28 * 512), Math.round(0.44 * 512))).toEqual([0xf5, 0x92, 0x1e, 255]);
    expect(at(Math.round(0.44 * 512), Math.round(0.28 * 512))).toEqual([255, 255, 255, 255]);
    expect(icons.get('assets/favicon.svg')!.length).toBeGreaterThan(0);
  });

  it('encodes pixels that decode back unchanged', () => {
    const pixels = render(8, [
      {
        shape: (x, y) => Math.max(Math.abs(x - 0.5), Math.abs(y - 0.5)) - 0.25,
        paint: [10, 20, 30, 1],
      },
    ]);
    const back = readPng(encodePng(8, 8, pixels));
    expect([...back.pixels]).toEqual([...pixels]);
    expect(encodeIco([]).length).toBe(6);
  });
});
