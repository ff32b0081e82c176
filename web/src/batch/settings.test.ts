import { afterEach, describe, expect, it } from 'vitest';
import {
  BATCH_SETTINGS_KEY,
  DEFAULT_BATCH_SETTINGS,
  loadBatchSettings,
  saveBatchSettings,
  settingsFromStored,
} from './settings';

afterEach(() => localStorage.clear());

describe('stored batch settings', () => {
  it.each([
    ['a rate the samplers do not play', { sampleRate: 48000 }, { sampleRate: 22050 }],
    ['a known rate', { sampleRate: 46875 }, { sampleRate: 46875 }],
    [
      'a value of another type',
      { amplitude: '80', normalize: 1 },
      { amplitude: 100, normalize: true },
    ],
    ['a key the defaults lack', { evil: 'x', pan: 5 }, { pan: 5 }],
    ['a root note out of range', { rootNote: 200 }, { rootNote: 'auto' }],
    ['a fractional root note', { rootNote: 60.5 }, { rootNote: 'auto' }],
    ['a root note in range', { rootNote: 48 }, { rootNote: 48 }],
    ['an unknown bit depth', { bitDepth: 7 }, { bitDepth: 16 }],
    ['a non-finite number', { targetBpm: null }, { targetBpm: 120 }],
  ])('takes only what checks out: %s', (_name, stored, expected) => {
    const settings = settingsFromStored(stored);
    expect(settings).toMatchObject(expected);
    expect(Object.keys(settings).sort()).toEqual(Object.keys(DEFAULT_BATCH_SETTINGS).sort());
  });

  it.each([
    ['nothing stored', null],
    ['unreadable text', '{not json'],
    ['a list', '[1,2]'],
  ])('gives the defaults for %s', (_name, text) => {
    if (text !== null) localStorage.setItem(BATCH_SETTINGS_KEY, text);
    expect(loadBatchSettings()).toEqual(DEFAULT_BATCH_SETTINGS);
  });

  it('reads back what it saved, with a stored 48,000 rate loaded as 22,050', () => {
    saveBatchSettings({ ...DEFAULT_BATCH_SETTINGS, sampleRate: 48000, outputPrefix: 'p_' });
    expect(loadBatchSettings()).toMatchObject({ sampleRate: 22050, outputPrefix: 'p_' });
  });
});
