// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  confirmArmed,
  deleteFraction,
  eraseDialogText,
  noProjectsQuestion,
  zonesQuestion,
} from './eraseModel';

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

describe('the questions after Back Up First', () => {
  it('asks before wiping a device whose backup holds no projects', () => {
    expect(noProjectsQuestion('Factory Reset')).toEqual({
      title: 'No Projects in This Backup',
      lead: "I didn't find any projects on the EP, so they aren't in this backup. Wipe anyway?",
      confirm: 'Factory Reset Anyway',
    });
  });

  it.each([
    [
      [901],
      {
        lead: "The backup saved slot 901 without its zones. Teenage Engineering's EP-40 firmware (1.2.0) doesn't send multisample zones back over USB, so the backup holds it as a single sample.",
        bold: 'Clear All Samples deletes the zones, and restoring the backup brings the slot back as one sample.',
        tail: 'Keep your original multisample file, or cancel to leave the device as it is.',
      },
    ],
    [
      [901, 905],
      {
        lead: "The backup saved 2 multisamples without their zones. Teenage Engineering's EP-40 firmware (1.2.0) doesn't send multisample zones back over USB, so the backup holds each one as a single sample.",
        bold: 'Clear All Samples deletes the zones, and restoring the backup brings each slot back as one sample.',
        slots: [901, 905],
        tail: 'Keep your original multisample files, or cancel to leave the device as it is.',
      },
    ],
  ])('words the zones question for slots %j', (slots, text) => {
    expect(zonesQuestion('Clear All Samples', slots, 'EP-40', '1.2.0')).toEqual({
      title: 'Lose Multisample Zones?',
      confirm: 'Clear All Samples Anyway',
      ...text,
    });
  });
});
