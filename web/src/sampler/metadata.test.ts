// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  bracesBalance,
  copyMetadata,
  isPartialMetadata,
  parseMetadataText,
  slotFromFileName,
  soundDuration,
  soundFormatFromFolder,
} from './metadata';

describe('metadata salvage', () => {
  it.each([
    {
      name: 'whole JSON',
      text: '{"name":"kick","channels":1}',
      kind: 'whole',
      metadata: { name: 'kick', channels: 1 },
    },
    {
      name: 'junk after the closing brace',
      text: '{"name":"kick","channels":1}\u0001\u0002garbage}',
      kind: 'whole',
      metadata: { name: 'kick', channels: 1 },
    },
    {
      name: 'cut inside its third key after complete name and channels',
      text: '{"name":"kick","channels":1,"sampler',
      kind: 'partial',
      metadata: { name: 'kick', channels: 1 },
    },
    {
      name: 'cut inside a string value',
      text: '{"name":"kick","channels":2,"format":"s1',
      kind: 'partial',
      metadata: { name: 'kick', channels: 2 },
    },
    {
      name: 'cut right after a number, which may itself be cut',
      text: '{"name":"kick","samplerate":468',
      kind: 'partial',
      metadata: { name: 'kick' },
    },
    {
      name: 'a nested object left open: known keys are searched for',
      text: '{"regions":[{"sample.start":0,"name":"pad","samplerate":46875,"sound.pan":-3,"x":',
      kind: 'partial',
      metadata: { name: 'pad', samplerate: 46875, 'sound.pan': -3 },
    },
    { name: 'no usable key', text: '{"\u0000\u0001 bad', kind: 'none' },
    { name: 'a refusal text read as metadata', text: 'valid file id', kind: 'none' },
  ])('$name', ({ text, kind, metadata }) => {
    const result = parseMetadataText(text);
    expect(result.kind).toBe(kind);
    if (result.kind !== 'none') {
      expect(result.metadata).toEqual(metadata);
      expect(isPartialMetadata(result.metadata)).toBe(kind === 'partial');
    }
  });

  it('keeps the partial mark out of JSON and carries it into copies', () => {
    const result = parseMetadataText('{"name":"kick","channels":1,"x');
    if (result.kind !== 'partial') throw new Error('expected a partial result');
    expect(JSON.stringify(result.metadata)).toBe('{"name":"kick","channels":1}');
    expect(Object.keys(result.metadata)).toEqual(['name', 'channels']);
    const copy = copyMetadata(result.metadata);
    expect(isPartialMetadata(copy)).toBe(true);
    expect(isPartialMetadata(copyMetadata({ name: 'x' }))).toBe(false);
  });
});

describe('bracesBalance', () => {
  it.each([
    ['{"a":1}', true],
    ['{"a":{"b":2}', false],
    ['{"a":"}"', false],
    ['{"a":"\\"}"}', true],
    ['no braces', false],
  ])('%s → %s', (text, balanced) => {
    expect(bracesBalance(text)).toBe(balanced);
  });
});

describe('sound helpers', () => {
  it.each([
    { name: '001.pcm', loose: false, slot: 1 },
    { name: '999.PCM', loose: false, slot: 999 },
    { name: '12.pcm', loose: false, slot: null },
    { name: '12.wav', loose: true, slot: 12 },
    { name: '7 kick.pcm', loose: true, slot: 7 },
    { name: '1234.pcm', loose: true, slot: null },
    { name: 'kick.pcm', loose: true, slot: null },
  ])('$name gives slot $slot (loose: $loose)', ({ name, loose, slot }) => {
    expect(slotFromFileName(name, { loose })).toBe(slot);
  });

  it.each([
    { size: 0, metadata: { regions: [{ 'sample.end': 99 }] }, seconds: 0 },
    { size: 93_750, metadata: undefined, seconds: 1 },
    { size: 187_500, metadata: { channels: 2 }, seconds: 1 },
    { size: 96_000, metadata: { samplerate: 32_000, format: 's24' }, seconds: 1 },
    {
      size: 1,
      metadata: { regions: [{ 'sample.end': 46_875 }, { 'sample.end': 93_750 }] },
      seconds: 2,
    },
  ])('duration of $size bytes is $seconds s', ({ size, metadata, seconds }) => {
    expect(soundDuration(size, metadata)).toBeCloseTo(seconds);
  });

  it.each([
    { formats: undefined, format: undefined },
    { formats: [{ type: 'project', formats: [{ 'samplerate.native': 1 }] }], format: undefined },
    {
      formats: [
        { type: 'pcm', formats: [{ 'samplerate.native': 0 }, { 'samplerate.native': 46875 }] },
      ],
      format: { nativeRate: 46875 },
    },
    {
      formats: [{ formats: [{ 'samplerate.range': [8000, 48000] }] }],
      format: { rateRange: [8000, 48000] },
    },
    { formats: [{ formats: [{ 'samplerate.range': [48000, 8000] }] }], format: undefined },
  ])('sound format from $formats', ({ formats, format }) => {
    expect(soundFormatFromFolder(formats === undefined ? {} : { formats })).toEqual(format);
  });
});
