// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { initialDocument, type EditorDocument } from '../document';
import { canDoubleSpeed, doubleSpeedNotes, fitFormPlan, fitMoreForm } from './fitMore';
import { entry } from './testFixtures';

/** Five seconds of a stereo sample at 46,875 Hz, 16 bits. */
function doc(pitch = 0, pitchShiftOctaves = 0, sampleRate = 46875): EditorDocument {
  const d = initialDocument();
  return {
    ...d,
    mode: 'single',
    singleFile: entry('s', 60, 44100 * 5, { originalChannels: 2 }),
    globalParams: { ...d.globalParams, pitch },
    outputSettings: { ...d.outputSettings, sampleRate, channels: 2, pitchShiftOctaves },
  };
}

describe('the Change… sheet', () => {
  it.each([
    // form, output rate, channels, octaves, new size
    [{ rate: 'low', mono: true, doubleSpeed: true }, 13125, 1, 1, '131 KB'],
    [{ rate: 'high', mono: false, doubleSpeed: false }, 46875, 2, 0, '938 KB'],
    [{ rate: 'mid', mono: false, doubleSpeed: true }, 16000, 2, 1, '320 KB'],
  ] as const)('applies %j as one step', (form, rate, channels, octaves, newSize) => {
    const plan = fitFormPlan(doc(), form);
    expect(plan.action).toEqual({
      type: 'APPLY_FIT_MORE',
      sampleRate: rate,
      channels,
      pitchShiftOctaves: octaves,
    });
    expect([plan.oldSize, plan.newSize]).toEqual(['938 KB', newSize]);
  });

  it('offers Double Speed only while the pitch can take the octave or it is already on', () => {
    expect(fitMoreForm(doc(-1))).toEqual({ rate: 'mid', mono: true, doubleSpeed: false });
    expect(canDoubleSpeed(doc(0))).toBe(true);
    expect(canDoubleSpeed(doc(-1))).toBe(false);
    expect(canDoubleSpeed(doc(-5, 1, 16000))).toBe(true);
    // Asked for anyway, a pitch that cannot drop keeps the normal speed.
    const plan = fitFormPlan(doc(-1), { rate: 'mid', mono: true, doubleSpeed: true });
    expect(plan.action.pitchShiftOctaves).toBe(0);
  });
});

describe('the Double Speed notes', () => {
  const TOP = (khz: string) =>
    `The pad plays it an octave down, so the top end stops at about ${khz} kHz. Fine for kicks, bass and lo-fi sounds, not for hi-hats or cymbals.`;
  it.each([
    ['normal speed', doc(0, 0), []],
    // Stored at 16 kHz, the audio holds up to 8 kHz whatever rate the file declares.
    ['Mid at double speed', doc(0, 1, 16000), [TOP('8')]],
    ['High at double speed', doc(3, 1, 23437.5), [TOP('11.7')]],
    [
      'a pitch one short',
      doc(-1, 1, 16000),
      [
        TOP('8'),
        'The pitch is already too low to drop a full octave, so it will play 1 semitone higher than you set.',
      ],
    ],
    [
      'a pitch at the bottom',
      doc(-12, 1, 13125),
      [
        TOP('6.6'),
        'The pitch is already too low to drop a full octave, so it will play 12 semitones higher than you set.',
      ],
    ],
  ])('%s', (_, d, notes) => {
    expect(doubleSpeedNotes(d)).toEqual(notes);
  });
});
