// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { initialDocument, type EditorDocument } from '../../sampleEditor/document';
import { editorReducer } from '../../sampleEditor/reducer';
import { loadAction } from '../../sampleEditor/testEntries';
import { barColour, khz, summaryText } from './editorSummary';

const doc = (mode: EditorDocument['mode'], seconds: number[]) =>
  seconds
    .map((s, i) => loadAction(`f${i}.wav`, s, { rootNoteOverride: 40 + i }))
    .reduce(editorReducer, { ...initialDocument(), mode });

describe('the Save Sample panel', () => {
  it.each([
    ['kit', [1, 1], 'Drum Kit • One Shot playback • 2 pads'],
    ['single', [], 'One Shot sample • One Shot playback • No sample loaded'],
    ['loop', [1], 'Loop sample • Loop playback • 1 sample'],
    ['multisample', [1], 'Multisample • Key playback • 1 sample'],
    ['multisample', [1, 2, 3], 'Multisample • Key playback • 3 samples'],
  ] as const)('sums up a %s document', (mode, seconds, text) => {
    expect(summaryText(doc(mode, [...seconds]))).toBe(text);
  });

  it.each([
    [[10], 'cyan'],
    [[17], 'yellow'],
    [[21], 'red'],
  ] as const)('colours the bar for %s s', (seconds, colour) => {
    expect(barColour(doc('multisample', [...seconds]))).toBe(colour);
  });

  it('writes rates in kHz with at most three decimals', () => {
    expect([khz(46875), khz(44100), khz(48000)]).toEqual(['46.875 kHz', '44.1 kHz', '48 kHz']);
  });
});
