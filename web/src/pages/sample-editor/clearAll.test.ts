// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { clearAllQuestion, clearedNotice } from './clearAll';

describe('Clear All', () => {
  it.each([
    ['multisample', 1, true, false, 'Remove 1 sample? Press Ctrl+Z to undo.'],
    ['kit', 5, true, true, 'Remove all 5 kit slots? Press Cmd+Z to undo.'],
    ['single', 1, false, false, 'Remove 1 sample?'],
  ] as const)('asks in %s mode about %i', (mode, n, desktop, mac, text) => {
    expect(clearAllQuestion(mode, n, desktop, mac)).toBe(text);
  });

  it.each([
    ['kit', 1, 'Kit Cleared', 'Removed 1 kit slot.'],
    ['multisample', 3, 'Samples Cleared', 'Removed 3 samples.'],
  ] as const)('tells what a %s clear removed', (mode, n, title, message) => {
    expect(clearedNotice(mode, n)).toEqual({ title, message });
  });
});
