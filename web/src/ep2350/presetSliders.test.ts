// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { offeredParams } from './presetCheck';
import {
  curve,
  defaultValue,
  effectLabel,
  inverseCurve,
  paramLabel,
  positionOf,
  taperOf,
  typedValue,
  valueAt,
  valueText,
} from './presetSliders';

const param = (effect: string, name: string) => offeredParams(effect).find((p) => p.name === name)!;

describe('preset sliders', () => {
  it.each([
    ['RING', 'frequency', 'up'],
    ['SSB', 'frequency', 'mirror'],
    ['LOWPASS', 'cutoff', 'linear'],
  ])('gives %s %s the %s taper', (effect, name, taper) => {
    expect(taperOf(param(effect, name))).toBe(taper);
  });

  it('inverts the taper curve and maps values back from positions', () => {
    for (const x of [0, 0.1, 0.5, 0.9, 1]) expect(inverseCurve(curve(x))).toBeCloseTo(x, 9);
    const ring = param('RING', 'frequency');
    expect(valueAt(positionOf(180, ring), ring)).toBe(180);
    const ssb = param('SSB', 'frequency');
    expect(positionOf(0, ssb)).toBeCloseTo(0.5);
    expect(valueAt(positionOf(-2500, ssb), ssb)).toBe(-2500);
    // Rounded to the span's step: 0.1 for DIST amount, 0.01 for a 0..1 range; clamped.
    expect(valueAt(0.3333, param('DIST', 'amount'))).toBe(13.3);
    expect(valueAt(0.3333, param('LOWPASS', 'cutoff'))).toBe(0.33);
    expect(valueAt(2, param('DELAY', 'time'))).toBe(1.1);
  });

  it.each([
    ['RING', 'frequency', 180.4, '180 Hz'],
    ['SAMPLE', 'pitch', 2, '+2.0 st'],
    ['SAMPLE', 'pitch', -1.25, '-1.3 st'],
    ['SAMPLE', 'speed', 1, '1.00x'],
    ['HARMONY', 'pitch', 1.05, '1.05x'],
    ['DIST', 'amount', 8, '8.0'],
    ['LOWPASS', 'cutoff', 0.5, '0.50'],
  ])('reads %s %s %d as %s', (effect, name, value, text) => {
    expect(valueText(effect, name, value)).toBe(text);
  });

  it.each([
    ['RING', 'frequency', 800],
    ['SSB', 'frequency', 0],
    ['SAMPLE', 'pitch', 0],
    ['SAMPLE', 'speed', 1],
    ['HARMONY', 'pitch', 1],
    ['LOWPASS', 'cutoff', 0],
  ])('adds %s %s at %d', (effect, name, value) => {
    expect(defaultValue(effect, param(effect, name))).toBe(value);
  });

  it('takes the leading number of typed text, clamped, and writes labels', () => {
    expect(typedValue(' 0.7 wet', param('LOWPASS', 'cutoff'))).toBe(0.7);
    expect(typedValue('5', param('LOWPASS', 'cutoff'))).toBe(1);
    expect(typedValue('loud', param('LOWPASS', 'cutoff'))).toBeUndefined();
    expect(paramLabel('lowpass-cutoff')).toBe('Lowpass Cutoff');
    expect(paramLabel('q_bus')).toBe('Q BUS');
    expect(effectLabel('HIGHPASS')).toBe('Highpass');
    expect(effectLabel('SSB')).toBe('SSB');
  });
});
