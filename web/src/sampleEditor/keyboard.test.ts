// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ComputerKeys, KeyHighlights, keyLabel, noteForKey } from './keyboard';

describe('computer keyboard', () => {
  it('plays C4 on A at the first octave and nothing past 127 at octave 8', () => {
    expect(noteForKey('KeyA', 3)).toBe(60);
    expect(noteForKey('KeyG', 8)).toBe(127);
    for (const code of ['KeyY', 'KeyH', 'KeyU', 'KeyJ']) expect(noteForKey(code, 8)).toBeNull();
    expect(noteForKey('KeyA', -2)).toBe(0);
    expect(noteForKey('KeyQ', 3)).toBeNull();
  });

  it('does not retrigger a held key, and lets go of every key at once', () => {
    const keys = new ComputerKeys();
    expect(keys.down({ code: 'KeyA' })).toEqual({ kind: 'play', note: 60, code: 'KeyA' });
    expect(keys.down({ code: 'KeyA', repeat: true })).toBeNull();
    expect(keys.down({ code: 'KeyA' })).toBeNull();
    expect(keys.down({ code: 'KeyS', ctrlKey: true })).toBeNull();
    expect(keys.down({ code: 'KeyS' })).toMatchObject({ note: 62 });
    expect(keys.up('KeyA')).toBe(60);
    expect(keys.down({ code: 'KeyA' })).toMatchObject({ note: 60 });
    expect(keys.releaseAll().sort()).toEqual([60, 62]);
  });

  it('steps the octave with Z and X within -2 to 8', () => {
    const keys = new ComputerKeys();
    for (let i = 0; i < 7; i++) keys.down({ code: 'KeyX' });
    expect(keys.octave).toBe(8);
    expect(keys.down({ code: 'KeyG' })).toMatchObject({ note: 127 });
    for (let i = 0; i < 12; i++) keys.down({ code: 'KeyZ' });
    expect(keys.octave).toBe(-2);
  });

  it.each([
    ['KeyY', 'qwerty', 'Y'],
    ['KeyY', 'qwertz', 'Z'],
    ['KeyZ', 'qwertz', 'Y'],
    ['KeyA', 'azerty', 'Q'],
    ['KeyW', 'azerty', 'Z'],
    ['KeyZ', 'azerty', 'W'],
  ] as const)('labels %s as %s shows it: %s', (code, layout, label) => {
    expect(keyLabel(code, layout)).toBe(label);
  });
});

describe('key highlights', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps a key lit 120 ms after it was struck however soon the note ends', () => {
    const lit = new KeyHighlights(() => {}, {
      now: () => Date.now(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as number),
    });
    lit.strike(60);
    vi.advanceTimersByTime(50);
    lit.release(60);
    vi.advanceTimersByTime(69);
    expect(lit.isLit(60)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(lit.isLit(60)).toBe(false);
    lit.strike(62);
    vi.advanceTimersByTime(200);
    lit.release(62);
    expect(lit.isLit(62)).toBe(false);
  });

  it('a new strike cancels the pending unlight', () => {
    const lit = new KeyHighlights(() => {}, {
      now: () => Date.now(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as number),
    });
    lit.strike(60);
    lit.release(60);
    vi.advanceTimersByTime(100);
    lit.strike(60);
    vi.advanceTimersByTime(100);
    expect(lit.isLit(60)).toBe(true);
  });
});
