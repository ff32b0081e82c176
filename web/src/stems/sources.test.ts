import { describe, expect, it } from 'vitest';
import { bufferFromAsset, parseWavFile } from '../audio';
import { editorSampleWav } from './sources';

const sample = (name: string, channels: number, frames = 4) => ({
  name,
  audioBuffer: bufferFromAsset({
    sampleRate: 48_000,
    frameCount: frames,
    channels: Array.from({ length: channels }, (_, c) => new Float32Array(frames).fill(c / 4)),
  }),
});

describe("the Sample Editor's sample as a song to split", () => {
  it.each([
    ['a mono sample', [sample('Kick.aif', 1)], 'Kick.wav', 1],
    ['a stereo sample', [sample('Loop', 2)], 'Loop.wav', 2],
    ['four channels keep the first two', [sample('Room.wav', 4)], 'Room.wav', 2],
  ])('%s', (_, files, name, channels) => {
    const wav = editorSampleWav(files);
    expect(wav?.name).toBe(name);
    const header = parseWavFile(wav!.bytes);
    expect(header).toMatchObject({
      channels,
      sampleRate: 48_000,
      bitsPerSample: 16,
      dataSize: 4 * channels * 2,
    });
  });

  it.each([
    ['nothing loaded', []],
    ['two samples', [sample('A', 1), sample('B', 1)]],
    ['a sample without audio', [{ name: 'A', audioBuffer: null }]],
    ['an empty sample', [sample('A', 1, 0)]],
  ])('offers nothing with %s', (_, files) => {
    expect(editorSampleWav(files)).toBeNull();
  });
});
