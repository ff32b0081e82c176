// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { outsideRangeNotes, paramRangesFor, targetModel } from './soundRanges';

describe('sound parameter ranges by target model', () => {
  it.each([
    [null, [-12, 12], [-16, 16]],
    ['EP-133', [-12, 12], [-16, 16]],
    ['EP-40', [-12, 12], [-16, 16]],
    // No ranges of its own: the EP-133's pitch, and the pan a write to it lets through.
    ['EP-1320', [-12, 12], [-100, 100]],
  ] as const)('%s gives pitch %j and pan %j', (model, pitch, pan) => {
    expect(paramRangesFor(model)).toEqual({ pitch, pan });
  });

  it('takes the first name that names a model: SKU, product, then the document origin', () => {
    expect(targetModel(undefined, 'EP-1320 Medieval', 'EP-133')).toBe('EP-1320');
    expect(targetModel('TE032AS006', undefined)).toBe('EP-40');
    expect(targetModel(null, 'EP-136', 'EP-40')).toBe('EP-40');
    expect(targetModel(undefined, '', null)).toBeNull();
  });

  it('explains stored values the target would clamp', () => {
    const ranges = paramRangesFor('EP-133');
    expect(outsideRangeNotes({ pitch: 3, pan: -16 }, ranges)).toEqual([]);
    expect(outsideRangeNotes({ pitch: 20, pan: -40 }, ranges)).toEqual([
      "The pitch is 20, outside -12 to 12, so it's sent as 12.",
      "The pan is -40, outside -16 to 16, so it's sent as -16.",
    ]);
    expect(outsideRangeNotes({ pitch: 0, pan: -40 }, paramRangesFor('EP-1320'))).toEqual([]);
  });
});
