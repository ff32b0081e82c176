// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { asset, seededRandom, sine } from '../../test-support/audio/signals';
import {
  buildSamplerSettings,
  encodeQuantisedWav,
  encodeSamplerOutput,
  samplerOutputName,
  type SamplerOutputSettings,
} from './samplerOutput';
import { readTngeSettings } from './samplerWav';
import { parseWavFile, readWav, readWavSamplerChunk } from './wav';

const rate = 22050;
const record = (bytes: Uint8Array) =>
  JSON.parse(new TextDecoder().decode(bytes).replace(/\0+$/, ''));

describe('quantised WAV', () => {
  it('stores an 8-bit export of silence as exact zeros, and a tone on 256 levels', () => {
    const silent = readWav(
      encodeQuantisedWav(asset(rate, new Float32Array(500)), 8, seededRandom(1)),
    );
    expect(silent.asset.channels[0].every((v) => v === 0)).toBe(true);
    const wav = encodeQuantisedWav(asset(rate, sine(440, rate, 4000, 0.9)), 8, seededRandom(2));
    expect(parseWavFile(wav)).toMatchObject({ bitsPerSample: 16, channels: 1, sampleRate: rate });
    const levels = new Set(new Int16Array(wav.buffer.slice(44)));
    expect(levels.size).toBeLessThanOrEqual(256);
    expect(levels.size).toBeGreaterThan(200);
  });

  it.each([
    [8, 16],
    [12, 16],
    [16, 16],
    [24, 24],
  ] as const)('writes a %s-bit reduction in %s-bit samples', (depth, bits) => {
    const wav = encodeQuantisedWav(asset(rate, [0.5, -0.5], [0.25, 0]), depth, seededRandom(3));
    expect(parseWavFile(wav)).toMatchObject({
      bitsPerSample: bits,
      channels: 2,
      dataSize: 2 * 2 * (bits / 8),
    });
    expect(wav.length).toBe(44 + 2 * 2 * (bits / 8));
  });
});

describe('batch sampler output', () => {
  const base: SamplerOutputSettings = { bitDepth: 16, rootNote: 48, channels: 'mono' };

  it.each([
    [
      'one-shot',
      { sampleMode: 'oneshot' },
      { 'sound.playmode': 'oneshot', 'envelope.release': 255 },
    ],
    [
      'loop',
      { sampleMode: 'loop', targetBpm: 90 },
      { 'sound.playmode': 'loop', 'time.mode': 'off' },
    ],
    [
      'loop with tempo sync',
      { sampleMode: 'loop', bpmSync: true, targetBpm: 90 },
      { 'sound.playmode': 'loop', 'time.mode': 'bpm', 'sound.bpm': 90 },
    ],
    ['key', { sampleMode: 'key' }, { 'sound.playmode': 'key' }],
    ['key with legato', { sampleMode: 'key', legato: true }, { 'sound.playmode': 'legato' }],
    ['an unknown mode', { sampleMode: 'drone' }, { 'sound.playmode': 'oneshot' }],
    [
      'tempo sync outside loop mode',
      { sampleMode: 'key', bpmSync: true, targetBpm: 90 },
      { 'time.mode': 'off' },
    ],
  ])('writes the %s play mode', (_name, settings, expected) => {
    const { settings: bytes } = buildSamplerSettings(asset(rate, [0]), { ...base, ...settings });
    expect(record(bytes)).toMatchObject(expected);
  });

  it.each([
    ['the device level at 100 %', { amplitude: 100 }, 100],
    ['half of it at 50 %', { amplitude: 50 }, 50],
    ['a fraction rounded', { amplitude: 33.6 }, 34],
    ['the default', {}, 100],
    ['above 100 % held at the device level', { amplitude: 150 }, 100],
  ])('writes the amplitude in the device unit: %s', (_name, settings, amplitude) => {
    const { settings: bytes } = buildSamplerSettings(asset(rate, [0]), { ...base, ...settings });
    expect(record(bytes)['sound.amplitude']).toBe(amplitude);
  });

  it('lowers the pitch by 12 under Double Speed, not below -12, and copies pan and envelope', () => {
    const { settings: bytes } = buildSamplerSettings(asset(rate, [0]), {
      ...base,
      octaveUp: true,
      pitchOffset: -5,
      pan: -8,
      envelopeAttack: 20,
      envelopeRelease: 40,
    });
    expect(record(bytes)).toMatchObject({
      'sound.pitch': -12,
      'sound.pan': -8,
      'envelope.attack': 20,
      'envelope.release': 40,
    });
    const plain = buildSamplerSettings(asset(rate, [0]), { ...base, pitchOffset: 3 });
    expect(record(plain.settings)['sound.pitch']).toBe(3);
  });

  it('detects the root note when the settings leave it to the audio', () => {
    const tone = asset(44100, sine(440, 44100, 22050, 0.5));
    expect(buildSamplerSettings(tone, { ...base, rootNote: 'auto' }).rootNote).toBe(69);
    expect(buildSamplerSettings(tone, { ...base, rootNote: undefined }).rootNote).toBe(69);
    expect(buildSamplerSettings(tone, base).rootNote).toBe(48);
    expect(
      buildSamplerSettings(asset(44100, new Float32Array(4410)), { ...base, rootNote: 'auto' })
        .rootNote,
    ).toBe(60);
  });

  it('wraps the quantised samples with the declared rate, channels, bits and root', () => {
    const audio = asset(rate, sine(440, rate, 1000, 0.5));
    const wav = encodeSamplerOutput(
      audio,
      { ...base, octaveUp: true, bitDepth: 24, channels: 'stereo' },
      seededRandom(4),
    );
    expect(parseWavFile(wav)).toMatchObject({
      sampleRate: 2 * rate,
      channels: 1,
      bitsPerSample: 24,
      dataSize: 3000,
    });
    expect(readWavSamplerChunk(wav).midiNote).toBe(48);
    expect(readTngeSettings(wav)).toMatchObject({ 'sound.rootnote': 48, 'sound.pitch': -12 });
    const plainPcm = encodeQuantisedWav(audio, 24, seededRandom(4)).subarray(44);
    const header = parseWavFile(wav)!;
    expect(wav.subarray(header.dataStart, header.dataEnd)).toEqual(plainPcm);
  });

  it('folds stereo audio for a mono output rather than declare one channel over two', () => {
    const stereo = asset(rate, [0.5, 0.5], [0.25, -0.5]);
    const wav = encodeSamplerOutput(stereo, base, () => 0.5);
    const read = readWav(wav).asset;
    expect(read.channels).toHaveLength(1);
    expect(read.frameCount).toBe(2);
    expect(read.channels[0][0]).toBeCloseTo(0.375, 3);
  });

  it('names outputs with the prefix and suffix around the name without its extension', () => {
    expect(
      samplerOutputName('kick.final.wav', { ...base, outputPrefix: 'KO_', outputSuffix: '_v2' }),
    ).toBe('KO_kick.final_v2.wav');
    expect(samplerOutputName('snare', base)).toBe('snare.wav');
  });
});
