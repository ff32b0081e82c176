import { describe, expect, it } from 'vitest';
import { confirmArmed, deleteFraction, eraseDialogText } from './eraseModel';

describe('the erase confirmation', () => {
  it.each([
    ['DELETE', true],
    ['delete', false],
    ['DELETE ', false],
    ['', false],
  ])('"%s" arms the buttons: %s', (typed, armed) => {
    expect(confirmArmed(typed)).toBe(armed);
  });

  it.each([
    [
      'clearSamples',
      1,
      "They don't go to the Recycle Bin, so only a backup can bring them back. Your EP has 1 sample now.",
    ],
    [
      'clearSamples',
      null,
      "They don't go to the Recycle Bin, so only a backup can bring them back.",
    ],
    [
      'factoryReset',
      12,
      "It deletes all samples and clears all projects, leaving the device empty. This can't be undone on the device. 12 samples and all project data will be deleted.",
    ],
  ] as const)('%s with %s samples', (action, n, detail) => {
    expect(eraseDialogText(action, '01', n).detail).toBe(detail);
  });

  it('counts the sample in progress by its phase', () => {
    const run = {
      step: 'deleting' as const,
      mode: 'bin' as const,
      items: Array.from({ length: 4 }, (_, i) => ({ slot: i, nodeId: i, size: 1, name: '' })),
      subtitle: '',
      deleted: [0],
      settled: 1,
      current: 1,
      phase: 'copying' as const,
      stopping: false,
    };
    expect(deleteFraction(run)).toBeCloseTo(1.25 / 4);
    expect(deleteFraction({ ...run, phase: 'deleting' })).toBeCloseTo(1.75 / 4);
  });
});
