// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { contrast, mix, over, toRgb } from './color';
import { COLOR_VISION_MODES } from './colorVision';
import { FILL_MIN, TEXT_MIN, prepareScheme, schemeBackgrounds } from './contrastGuard';
import { THEMES, themeById, themeSchemes, type ThemeDefinition } from './themes';

const cases = THEMES.flatMap((t) => themeSchemes(t).map((s) => [t.metadata.id, s] as const));

function alphaOf(rgba: string) {
  return toRgb(rgba).a;
}
function opaque(rgba: string) {
  const { r, g, b } = toRgb(rgba);
  return `rgb(${r}, ${g}, ${b})`;
}

describe.each(cases)('theme %s, %s scheme', (id, scheme) => {
  const t = themeById(id);
  const p = prepareScheme(t, scheme);

  it('keeps every palette text at 4.55 against every background, plain and tinted', () => {
    for (const [name, text] of Object.entries(p.paletteText)) {
      const [tint, hover] = p.paletteTints[name];
      for (const b of p.textBackgrounds) {
        for (const bg of [
          b,
          over(opaque(tint), alphaOf(tint), b),
          over(opaque(hover), alphaOf(hover), b),
        ]) {
          const c = contrast(text, bg);
          // Either it passes or the lightness ran out at pure black or white.
          if (c < TEXT_MIN) expect(['#000000', '#ffffff']).toContain(text.toLowerCase());
          else expect(c).toBeGreaterThanOrEqual(TEXT_MIN);
        }
      }
    }
  });

  it('gives every state fill contrast 3 on every background, with a readable label', () => {
    const muted = p.tokens['text-muted'];
    for (const [name, { fill, fixed }] of Object.entries(p.stateFills)) {
      if (fixed) continue;
      const score = Math.min(
        ...p.backgrounds.flatMap((b) => [contrast(fill, b), contrast(fill, mix(muted, b, 0.15))]),
      );
      const start = p.tokens[`state-fill-${name}`];
      expect(start).toBe(fill);
      expect(score).toBeGreaterThanOrEqual(FILL_MIN);
      const label = p.tokens[`state-label-${name}`];
      const onLabel = p.tokens[`state-on-${name}`];
      expect(contrast(label, fill) >= 4.5 || ['#000000', '#ffffff'].includes(label)).toBe(true);
      expect([t.black, t.white]).toContain(onLabel);
    }
  });

  it('gives each status a solid fill whose label reads at 4.55 on fill and hover', () => {
    for (const [fill, hover, label] of [
      ['success-fill', 'success-fill-hover', 'success-on-fill'],
      ['warning-fill', 'warning-fill-hover', 'warning-on-fill'],
      ['danger-fill', 'red-filled-hover', 'error-on-fill'],
    ]) {
      expect(contrast(p.tokens[fill], p.tokens[label])).toBeGreaterThanOrEqual(TEXT_MIN);
      expect(contrast(p.tokens[hover], p.tokens[label])).toBeGreaterThanOrEqual(TEXT_MIN);
    }
    for (const s of ['success-text', 'warning-text', 'error-text']) {
      for (const b of p.textBackgrounds)
        expect(contrast(p.tokens[s], b)).toBeGreaterThanOrEqual(TEXT_MIN);
    }
  });
});

describe('colour-vision modes', () => {
  it('replace the status colours per scheme', () => {
    const t = themeById('default');
    expect(prepareScheme(t, 'dark', 'protanopia').tokens.error).toBe('#ea580c');
    expect(prepareScheme(t, 'light', 'protanopia').tokens.error).toBe('#7c2d12');
    expect(prepareScheme(t, 'dark', 'high-contrast').tokens.error).toBe('#dc2626');
    expect(prepareScheme(t, 'light', 'default').tokens.error).toBe('#EF4444');
  });

  it.each(COLOR_VISION_MODES.map((m) => m.id))('%s keeps status texts readable', (mode) => {
    for (const t of THEMES)
      for (const s of themeSchemes(t)) {
        const p = prepareScheme(t, s, mode);
        for (const b of p.textBackgrounds)
          expect(contrast(p.tokens['error-text'], b)).toBeGreaterThanOrEqual(TEXT_MIN);
      }
  });
});

it('refuses a theme whose fixed state fill is not a hex colour', () => {
  const bad: ThemeDefinition = {
    ...themeById('mono'),
    other: { stateFills: { light: { mono: 'black' } } },
  };
  expect(() => prepareScheme(bad, 'light')).toThrow(
    "mono: other.stateFills.light.mono must be a hex colour, not 'black'",
  );
});

it('checks text against the default dropdown colour but fills without it', () => {
  const t = themeById('default');
  expect(schemeBackgrounds(t, 'dark', true).length).toBe(
    schemeBackgrounds(t, 'dark', false).length + 1,
  );
});

it('computes WCAG contrast with the usual reference values', () => {
  expect(contrast('#000000', '#ffffff')).toBe(21);
  expect(contrast('#777777', '#ffffff')).toBe(4.47);
  expect(mix('#ff0000', '#0000ff', 0.5)).toBe('#800080');
});
