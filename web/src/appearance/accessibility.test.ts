import { afterEach, describe, expect, it, vi } from 'vitest';
import { createAccessibilityStore, fontScaleLabel } from './accessibility';

afterEach(() => {
  window.localStorage.clear();
  vi.restoreAllMocks();
  document.documentElement.removeAttribute('data-reduce-motion');
});

describe('accessibility store', () => {
  it.each([
    ['2', 1],
    ['0.85', 0.85],
    ['abc', 1],
    ['1.25', 1.25],
  ])('font scale stored as %s loads as %s', (text, scale) => {
    window.localStorage.setItem('kestrin_font_scale', text);
    expect(createAccessibilityStore().load().fontScale).toBe(scale);
  });

  it('clamps a saved font scale and ignores unknown modes', () => {
    const s = createAccessibilityStore();
    s.saveFontScale(2);
    expect(window.localStorage.getItem('kestrin_font_scale')).toBe('1.5');
    window.localStorage.setItem('kestrin_colorblind_mode', 'sepia');
    expect(s.load().colorblindMode).toBe('default');
  });

  it('marks the root for reduced motion and clears it on reset', () => {
    const s = createAccessibilityStore();
    const calls = vi.fn();
    s.subscribe(calls);
    s.saveReduceMotion('on');
    expect(document.documentElement.getAttribute('data-reduce-motion')).toBe('on');
    s.reset();
    expect(document.documentElement.hasAttribute('data-reduce-motion')).toBe(false);
    expect(window.localStorage.getItem('kestrin_reduce_motion')).toBeNull();
    expect(calls).toHaveBeenCalledTimes(2);
  });

  it('marks the root at start when reduced motion was saved on', () => {
    window.localStorage.setItem('kestrin_reduce_motion', 'on');
    createAccessibilityStore();
    expect(document.documentElement.getAttribute('data-reduce-motion')).toBe('on');
  });

  it('holds a value that could not be written', () => {
    const s = createAccessibilityStore();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    s.saveColorblindMode('tritanopia');
    expect(s.getSnapshot().colorblindMode).toBe('tritanopia');
  });

  it.each([
    [0.85, 'Small'],
    [1, 'Default'],
    [1.25, 'Large'],
    [1.5, 'Extra Large'],
  ])('font scale %s is labelled %s', (s, label) => {
    expect(fontScaleLabel(s)).toBe(label);
  });
});
