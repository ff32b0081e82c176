// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { firstAudioFile, stagedName } from './staging';

const ID = '0123456789ab-cdef';

describe('staged source names', () => {
  it.each([
    ['Song.wav', '01234567-Song.wav'],
    ['../../etc/passwd', '01234567-.._.._etc_passwd'],
    ['a/b\\c:d.flac', '01234567-a_b_c_d.flac'],
    ['', '01234567-source.wav'],
    ['..', '01234567-source.wav'],
    ['x'.repeat(100) + '.wav', `01234567-${'x'.repeat(76)}.wav`],
  ])('%s → %s', (name, staged) => {
    expect(stagedName(ID, name)).toBe(staged);
    expect(stagedName(ID, name)).not.toMatch(/[/\\]/);
  });
});

describe('dropped files', () => {
  it.each([
    [['notes.txt', 'Song.MP3', 'b.wav'], 'Song.MP3'],
    [['notes.txt', 'wav'], null],
    [[], null],
  ])('%j → %s', (names, chosen) => {
    expect(firstAudioFile(names.map((name) => ({ name })))?.name ?? null).toBe(chosen);
  });
});
