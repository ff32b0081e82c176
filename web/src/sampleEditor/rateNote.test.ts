// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { uploadRateNote } from './rateNote';

const NATIVE_ONLY = { nativeRate: 46_875 };
const RANGE = { nativeRate: 46_875, rateRange: [8_000, 48_000] as [number, number] };

describe('the connected sampler’s rate note', () => {
  it.each([
    [
      'EP-133',
      NATIVE_ONLY,
      44_100,
      "The K.O. II stores uploads at 46.875 kHz, so they're converted when you send them",
    ],
    [
      'EP-1320 Medieval',
      {},
      93_750,
      "The Medieval stores uploads at 46.875 kHz, so they're converted when you send them",
    ],
    [
      null,
      NATIVE_ONLY,
      32_000,
      "The connected device stores uploads at 46.875 kHz, so they're converted when you send them",
    ],
    [
      '  ',
      { nativeRate: 48_000 },
      44_100,
      "The connected device stores uploads at 48 kHz, so they're converted when you send them",
    ],
    // Nothing is converted: a sample already at the stored rate, a sampler with a range, or a
    // format nobody has read yet.
    ['EP-133', NATIVE_ONLY, 46_875, undefined],
    ['EP-133', RANGE, 44_100, undefined],
    ['EP-133', null, 44_100, undefined],
  ] as const)('for %s with %o at %i Hz', (product, format, rate, note) => {
    expect(uploadRateNote(product, format, rate)).toBe(note);
  });
});
