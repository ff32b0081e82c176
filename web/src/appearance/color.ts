// Colour arithmetic for the themes: WCAG contrast, per-channel mixing, and OKLCh lightness steps
// that stay inside the sRGB gamut.
import { clampChroma, formatHex, oklch, parse } from 'culori';

export interface Rgb {
  r: number;
  g: number;
  b: number;
  a: number;
}

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

export function isHex(text: unknown): text is string {
  return typeof text === 'string' && HEX.test(text.trim());
}

/** #rgb, #rrggbb, #rrggbbaa and rgba(…) to channels 0–255 and alpha 0–1. */
export function toRgb(color: string): Rgb {
  const c = color.trim();
  if (HEX.test(c)) {
    let h = c.slice(1);
    if (h.length === 3) h = [...h].map((x) => x + x).join('');
    const n = (i: number) => parseInt(h.slice(i, i + 2), 16);
    return { r: n(0), g: n(2), b: n(4), a: h.length === 8 ? n(6) / 255 : 1 };
  }
  const m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:[,\s/]+([\d.]+%?))?\s*\)$/i.exec(c);
  if (m) {
    const alpha = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : +m[4];
    return { r: +m[1], g: +m[2], b: +m[3], a: alpha };
  }
  throw new Error(`not a colour: ${color}`);
}

export function toHex({ r, g, b }: Rgb): string {
  const h = (v: number) =>
    Math.max(0, Math.min(255, Math.round(v)))
      .toString(16)
      .padStart(2, '0');
  return `#${h(r)}${h(g)}${h(b)}`;
}

function channel(v: number): number {
  const s = v / 255;
  return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

export function luminance(color: string): number {
  const { r, g, b } = toRgb(color);
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

/** The WCAG 2 contrast ratio, rounded down to two decimals. */
export function contrast(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  const ratio = (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  return Math.floor(ratio * 100 + 1e-9) / 100;
}

/** `share` of `a` mixed with the rest of `b`, per sRGB channel, rounded. */
export function mix(a: string, b: string, share: number): string {
  const x = toRgb(a);
  const y = toRgb(b);
  const m = (p: number, q: number) => Math.round(p * share + q * (1 - share));
  return toHex({ r: m(x.r, y.r), g: m(x.g, y.g), b: m(x.b, y.b), a: 1 });
}

/** `color` at `alpha` painted over an opaque background. */
export function over(color: string, alpha: number, background: string): string {
  return mix(color, background, alpha);
}

export function withAlpha(color: string, alpha: number): string {
  const { r, g, b } = toRgb(color);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export function lch(color: string): { l: number; c: number; h: number } {
  const o = oklch(parse(color)!)!;
  return { l: o.l, c: o.c ?? 0, h: o.h ?? 0 };
}

/** The colour at another OKLCh lightness, chroma reduced as needed to stay in sRGB. */
export function withLightness(color: string, l: number): string {
  const o = oklch(parse(color)!)!;
  return formatHex(clampChroma({ ...o, mode: 'oklch', l }, 'oklch'))!;
}

export function hueDistance(a: number, b: number): number {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

/**
 * Moves `color` in OKLCh lightness by 0.005 steps (darker or lighter) until `passes` holds or the
 * lightness runs out; the last colour tried is returned either way.
 */
export function stepLightness(
  color: string,
  direction: 'darker' | 'lighter',
  passes: (c: string) => boolean,
): string {
  if (passes(color)) return color;
  const start = lch(color).l;
  const step = direction === 'darker' ? -0.005 : 0.005;
  let candidate = color;
  for (let i = 1; ; i++) {
    const l = Math.round((start + step * i) * 1000) / 1000;
    if (l < 0 || l > 1) return candidate;
    candidate = withLightness(color, l);
    if (passes(candidate)) return candidate;
  }
}

/** Ten shades from light to dark around a base colour (shade 6 is the base). */
export function paletteFrom(base: string): string[] {
  const { l, c, h } = lch(base);
  const lightness = [0.97, 0.93, 0.87, 0.8, 0.72, 0.64, l, l - 0.08, l - 0.15, l - 0.22];
  const chroma = [0.2, 0.35, 0.55, 0.75, 0.9, 1, 1, 0.95, 0.85, 0.7];
  return lightness.map((li, i) =>
    i === 6
      ? toHex(toRgb(base))
      : formatHex(
          clampChroma(
            { mode: 'oklch', l: Math.max(0.05, Math.min(0.99, li)), c: c * chroma[i], h },
            'oklch',
          ),
        )!,
  );
}
