// The contrast guard: derives, for each theme and scheme, the text and fill colours that keep
// WCAG contrast against the theme's own backgrounds, so a theme only supplies base colours.
import {
  contrast,
  hueDistance,
  isHex,
  lch,
  mix,
  over,
  stepLightness,
  withAlpha,
  withLightness,
} from './color';
import { statusOverrides, type ColorVisionMode } from './colorVision';
import { baseTokens, themePalettes, type Scheme, type ThemeDefinition } from './themes';

export const TEXT_MIN = 4.55;
export const FILL_MIN = 3;
export const LABEL_MIN = 4.5;

type Status = 'error' | 'warning' | 'success';
const STATUS_OF_PALETTE: Record<string, Status> = {
  red: 'error',
  orange: 'warning',
  yellow: 'warning',
  green: 'success',
};

export interface PreparedScheme {
  scheme: Scheme;
  /** `--kn-` tokens without the prefix. */
  tokens: Record<string, string>;
  /** Component-library colour variables to override (full names). */
  mantine: Record<string, string>;
  /** What the invariants are checked against. */
  backgrounds: string[];
  textBackgrounds: string[];
  paletteText: Record<string, string>;
  paletteTints: Record<string, [string, string]>;
  stateFills: Record<string, { fill: string; fixed: boolean }>;
}

export class ThemeLoadError extends Error {}

function schemeColors(t: ThemeDefinition, scheme: Scheme) {
  return t.schemes[scheme] ?? t.schemes[t.metadata.colorScheme as Scheme]!;
}

/** The opaque backgrounds text and fills must hold against. */
export function schemeBackgrounds(t: ThemeDefinition, scheme: Scheme, withDropdown: boolean) {
  const c = schemeColors(t, scheme);
  const list = [
    c.body,
    c.bg[1],
    c.bg[2],
    c.bg[3],
    c.body,
    c.surface,
    c.elevated,
    c.raised,
    ...(c.componentBackgrounds ?? []),
  ];
  if (withDropdown) {
    list.push(scheme === 'light' ? t.white : themePalettes(t).dark[6]);
  }
  return [...new Set(list.map((x) => x.toLowerCase()))];
}

function filledIndex(t: ThemeDefinition, scheme: Scheme) {
  return t.primaryShade[scheme];
}

function paletteTextStart(t: ThemeDefinition, scheme: Scheme, name: string, shades: string[]) {
  const ps = filledIndex(t, scheme);
  if (scheme === 'light') return shades[ps];
  return name === 'red' ? shades[4] : shades[Math.max(ps - 5, 0)];
}

function paletteTints(
  t: ThemeDefinition,
  scheme: Scheme,
  shades: string[],
): [string, string, number, number] {
  const ps = filledIndex(t, scheme);
  return scheme === 'light'
    ? [shades[ps], shades[ps], 0.1, 0.12]
    : [shades[Math.max(ps - 2, 0)], shades[Math.max(ps - 2, 0)], 0.15, 0.2];
}

function textPasses(text: string, backgrounds: string[], tints: [string, number][]) {
  return backgrounds.every(
    (b) =>
      contrast(text, b) >= TEXT_MIN &&
      tints.every(([c, a]) => contrast(text, over(c, a, b)) >= TEXT_MIN),
  );
}

function fillScore(fill: string, backgrounds: string[], muted: string): number {
  let min = Infinity;
  for (const b of backgrounds) {
    min = Math.min(min, contrast(fill, b), contrast(fill, mix(muted, b, 0.15)));
  }
  return min;
}

function pickStateFill(
  start: string,
  shades: string[],
  fi: number,
  scheme: Scheme,
  backgrounds: string[],
  muted: string,
): string {
  let candidates: string[];
  if (scheme === 'light') {
    const s = lch(start);
    const darker = shades.slice(fi + 1);
    candidates = [start, ...darker].filter((c) => s.c <= 0.03 || hueDistance(lch(c).h, s.h) <= 8);
    for (
      let l = Math.round((s.l - 0.005) * 1000) / 1000;
      l >= 0.2;
      l = Math.round((l - 0.005) * 1000) / 1000
    ) {
      candidates.push(withLightness(start, l));
    }
  } else {
    const lighter = shades.slice(0, fi).reverse();
    candidates = [start, ...lighter];
    const last = candidates[candidates.length - 1];
    for (let share = 0.95; share >= 0.45 - 1e-9; share -= 0.05) {
      candidates.push(mix(last, '#ffffff', Math.round(share * 100) / 100));
    }
  }
  let best = candidates[0];
  let bestScore = -Infinity;
  for (const c of candidates) {
    const score = fillScore(c, backgrounds, muted);
    if (score >= FILL_MIN) return c;
    if (score > bestScore) {
      best = c;
      bestScore = score;
    }
  }
  return best;
}

function moreContrasting(base: string, a: string, b: string): string {
  return contrast(a, base) >= contrast(b, base) ? a : b;
}

/** Prepares one theme for one scheme with a colour-vision mode. */
export function prepareScheme(
  t: ThemeDefinition,
  scheme: Scheme,
  mode: ColorVisionMode = 'default',
): PreparedScheme {
  const tokens = baseTokens(t, scheme);
  const overrides = statusOverrides(mode, scheme);
  if (overrides) Object.assign(tokens, overrides);
  const palettes = themePalettes(t);
  const bgAll = schemeBackgrounds(t, scheme, true);
  const bgFill = schemeBackgrounds(t, scheme, false);
  const fi = filledIndex(t, scheme);
  const direction = scheme === 'light' ? 'darker' : 'lighter';
  const mantine: Record<string, string> = {};
  const paletteText: Record<string, string> = {};
  const paletteTintsOut: Record<string, [string, string]> = {};
  const stateFills: PreparedScheme['stateFills'] = {};

  // 1. Text contrast guard for every palette's light-variant text.
  for (const [name, shades] of Object.entries(palettes)) {
    const [tint, hoverTint, a, ah] = paletteTints(t, scheme, shades);
    const start = paletteTextStart(t, scheme, name, shades);
    const text = stepLightness(start, direction, (c) =>
      textPasses(c, bgAll, [
        [tint, a],
        [hoverTint, ah],
      ]),
    );
    paletteText[name] = text;
    paletteTintsOut[name] = [withAlpha(tint, a), withAlpha(hoverTint, ah)];
    mantine[`--mantine-color-${name}-light-color`] = text;
    if (name === 'red') mantine['--mantine-color-red-text'] = text;
  }

  // 2. State fills.
  const muted = tokens['text-muted'];
  const fixed = t.other?.stateFills?.[scheme] ?? {};
  for (const [name, shades] of Object.entries(palettes)) {
    const status = STATUS_OF_PALETTE[name];
    let fill: string;
    let isFixed = false;
    if (!status && name in fixed) {
      const v = fixed[name];
      if (!isHex(v)) {
        throw new ThemeLoadError(
          `${t.metadata.id}: other.stateFills.${scheme}.${name} must be a hex colour, not '${v}'`,
        );
      }
      fill = v;
      isFixed = true;
    } else {
      const start = status && isHex(tokens[status]) ? tokens[status] : shades[fi];
      fill = pickStateFill(start, shades, fi, scheme, bgFill, muted);
    }
    stateFills[name] = { fill, fixed: isFixed };
    const on = moreContrasting(fill, t.black, t.white);
    tokens[`state-fill-${name}`] = fill;
    tokens[`state-on-${name}`] = on;
    tokens[`state-label-${name}`] =
      contrast(on, fill) >= LABEL_MIN ? on : moreContrasting(fill, '#000000', '#ffffff');
  }

  // 3. Status colours.
  const textPrimary = tokens['text-primary'];
  const shares: Record<Status, number> = {
    error: scheme === 'light' ? 0.6 : 0.35,
    warning: 0.35,
    success: scheme === 'light' ? 0.6 : 0.35,
  };
  const paletteOf: Record<Status, string[]> = {
    error: ['red'],
    warning: ['orange', 'yellow'],
    success: ['green'],
  };
  for (const status of ['error', 'warning', 'success'] as const) {
    const colour = tokens[status];
    if (!isHex(textPrimary) || !isHex(colour)) continue;
    const own = tokens[`${status}-text`];
    const startText = own && isHex(own) ? own : mix(colour, textPrimary, shares[status]);
    const text = stepLightness(startText, direction, (c) =>
      textPasses(c, bgAll, [
        [colour, 0.1],
        [colour, 0.12],
      ]),
    );
    const tint = withAlpha(colour, 0.1);
    const tintHover = withAlpha(colour, 0.12);
    const outlineHover = withAlpha(colour, 0.05);
    const stateFill = stateFills[paletteOf[status][0]].fill;
    for (const p of paletteOf[status]) {
      mantine[`--mantine-color-${p}-text`] = text;
      mantine[`--mantine-color-${p}-light-color`] = text;
      mantine[`--mantine-color-${p}-outline`] = text;
      mantine[`--mantine-color-${p}-light`] = tint;
      mantine[`--mantine-color-${p}-light-hover`] = tintHover;
      mantine[`--mantine-color-${p}-outline-hover`] = outlineHover;
      mantine[`--mantine-color-${p}-filled`] = stateFills[p].fill;
      mantine[`--mantine-color-${p}-filled-hover`] = stateFills[p].fill;
      paletteText[p] = text;
      paletteTintsOut[p] = [tint, tintHover];
      const f = stateFills[p].fill;
      tokens[`toast-glyph-${p}`] =
        contrast(t.white, f) >= FILL_MIN
          ? t.white
          : contrast(t.black, f) >= FILL_MIN
            ? t.black
            : moreContrasting(f, '#000000', '#ffffff');
    }
    if (status === 'success') tokens['success-text'] = text;
    if (status === 'error') tokens['error-text'] = text;
    if (status === 'warning') tokens['warning-text'] = text;

    // Solid fill with a label.
    const base = status === 'error' ? mix(colour, '#000000', 0.75) : stateFill;
    const labels =
      status === 'error'
        ? [t.white]
        : (() => {
            const themed = [t.black, t.white].sort((a, b) => contrast(b, base) - contrast(a, base));
            const pure = ['#000000', '#ffffff'].sort(
              (a, b) => contrast(b, base) - contrast(a, base),
            );
            return [...themed, ...pure];
          })();
    let solid: { fill: string; hover: string; label: string } | null = null;
    for (let share = 1; share >= 0.3 - 1e-9 && !solid; share -= 0.05) {
      for (const label of labels) {
        const away =
          contrast(label, '#ffffff') > contrast(label, '#000000') ? '#ffffff' : '#000000';
        const fill = mix(base, away, Math.round(share * 100) / 100);
        const hover = mix(fill, away, 0.9);
        if (contrast(fill, label) >= TEXT_MIN && contrast(hover, label) >= TEXT_MIN) {
          solid = { fill, hover, label };
          break;
        }
      }
    }
    solid ??= { fill: base, hover: base, label: labels[0] };
    if (status === 'error') {
      tokens['error-on-fill'] = solid.label;
      tokens['danger-fill'] = solid.fill;
      tokens['red-filled'] = solid.fill;
      tokens['red-filled-hover'] = solid.hover;
    } else {
      tokens[`${status}-fill`] = solid.fill;
      tokens[`${status}-fill-hover`] = solid.hover;
      tokens[`${status}-on-fill`] = solid.label;
    }
  }

  return {
    scheme,
    tokens,
    mantine,
    backgrounds: bgFill,
    textBackgrounds: bgAll,
    paletteText,
    paletteTints: paletteTintsOut,
    stateFills,
  };
}

export interface PreparedTheme {
  theme: ThemeDefinition;
  light: PreparedScheme;
  dark: PreparedScheme;
}

const cache = new Map<string, PreparedTheme>();

/** Both schemes of a theme (a fixed-scheme theme gives its one scheme for both). */
export function prepareTheme(t: ThemeDefinition, mode: ColorVisionMode = 'default'): PreparedTheme {
  const key = `${t.metadata.id}|${mode}`;
  const hit = cache.get(key);
  if (hit) return hit;
  const fixedScheme = t.metadata.colorScheme === 'auto' ? null : t.metadata.colorScheme;
  const light = prepareScheme(t, fixedScheme ?? 'light', mode);
  const dark = fixedScheme ? light : prepareScheme(t, 'dark', mode);
  const prepared = { theme: t, light, dark };
  cache.set(key, prepared);
  return prepared;
}
