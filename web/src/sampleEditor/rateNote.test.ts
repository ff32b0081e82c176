import { describe, expect, it } from 'vitest';
import { uploadRateNote } from './rateNote';

describe('the connected sampler’s rate note', () => {
  it.each([
    [
      'EP-133',
      false,
      "The EP-133 stores uploads at 46.875 kHz, so they're converted when you send them",
    ],
    [
      null,
      false,
      "The connected device stores uploads at 46.875 kHz, so they're converted when you send them",
    ],
    [
      '  ',
      false,
      "The connected device stores uploads at 46.875 kHz, so they're converted when you send them",
    ],
    ['EP-133', true, undefined],
    ['EP-133', null, undefined],
  ] as const)('for %s (other rates: %s)', (product, accepts, note) => {
    expect(uploadRateNote(product, accepts)).toBe(note);
  });
});
