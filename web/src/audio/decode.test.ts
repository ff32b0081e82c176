// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import {
  adtsHeader,
  aiffChunk,
  asciiBytes,
  be,
  chunk,
  commChunk,
  concat,
  encodeSamples,
  fmtChunk,
  form,
  ftyp,
  le,
  oggPage,
  riff,
  silentMp3,
  sineWav,
  ssndChunk,
  wav,
} from '../../test-support/audio/fixtures';
import { LAME_MP3_BURST_AT, LAME_MP3_FRAMES, lameMp3 } from '../../test-support/audio/lameMp3';
import type { AudioBackend } from './backend';
import { AudioDecodeError, decodeAudioFile, loadAudioFileForEditor } from './decode';
import { prepareWavForDevice } from './sampleForms';
import { buildTngeWav } from './samplerWav';
import { parseWavHeader } from './wav';

const file = (bytes: Uint8Array, name: string, type = '') =>
  new File([bytes.slice()], name, { type });

describe('decoding audio files', () => {
  it('reads a WAV with our own reader at its own rate, without the webview', async () => {
    const backend = fakeAudioBackend();
    const { asset, format } = await decodeAudioFile(sineWav(440, 46875, 4688), { backend });
    expect(format).toBe('wav');
    expect(asset.sampleRate).toBe(46875);
    expect(asset.frameCount).toBe(4688);
    expect(backend.decodeRates).toEqual([]);
  });

  it.each([
    ['an MP3 at the rate of its first frame', silentMp3(2), 44100],
    ['an ADTS stream at the rate of its header', adtsHeader(), 44100],
    ['an Opus stream at 48,000 Hz', oggPage(true), 48000],
    ['a file that names no rate at 48,000 Hz', ftyp('M4A '), 48000],
  ])('hands the webview %s', async (_name, bytes, rate) => {
    const backend = fakeAudioBackend();
    await decodeAudioFile(bytes, { backend }).catch(() => {});
    expect(backend.decodeRates).toEqual([rate]);
  });

  it('decodes AIFF with its own reader, never the webview', async () => {
    const backend = fakeAudioBackend();
    const aiff = form(
      'AIFF',
      commChunk(2, 1, 16, 22050),
      ssndChunk(Uint8Array.from([0x40, 0, 0xc0, 0])),
    );
    const { asset, format } = await decodeAudioFile(aiff, { backend });
    expect(format).toBe('aiff');
    expect(Array.from(asset.channels[1])).toEqual([-0.5]);
    expect(backend.decodeRates).toEqual([]);
  });

  it.each([
    [
      'an AIFF whose sound data starts past its chunk',
      form('AIFF', commChunk(1, 0, 16, 8000), aiffChunk('SSND', concat(be(99, 4), be(0, 4)))),
      'x.aif',
      'aiff',
      'invalid SSND chunk',
    ],
    ['an empty .wav', new Uint8Array(0), 'empty.wav', 'wav', 'not a RIFF/WAVE file'],
    ['a WAV without data', riff(fmtChunk()), 'x.wav', 'wav', 'WAV has no data chunk'],
    [
      'a WAV with its data before its format',
      riff(chunk('data', new Uint8Array(4)), fmtChunk()),
      'x.wav',
      'wav',
      'WAV has its data before its format',
    ],
    [
      'an IMA-ADPCM WAV',
      wav(new Uint8Array(8), { format: 0x11, bits: 4 }),
      'x.wav',
      'wav',
      'WAV sample format 17 at 4 bits is not supported',
    ],
  ])('refuses %s with our reader alone', async (_name, bytes, name, format, reason) => {
    const backend = fakeAudioBackend();
    const error = await decodeAudioFile(bytes, { name, backend }).catch((e) => e);
    expect(error).toBeInstanceOf(AudioDecodeError);
    expect(error).toMatchObject({
      name: 'AudioDecodeError',
      message: `Couldn't decode this ${format.toUpperCase()} file.`,
      format,
      attempts: [{ error: reason }],
    });
    // The webview's decoder never answers for some of these: it is not asked.
    expect(backend.decodeRates).toEqual([]);
  });

  it('names no format when it knows none', async () => {
    const unknown = await decodeAudioFile(asciiBytes('just text'), {
      backend: fakeAudioBackend(),
    }).catch((e) => e);
    expect(unknown.message).toBe("Couldn't decode this file.");
  });

  it('folds more channels than two to stereo by their speakers', async () => {
    // 5.1 with side speakers: the centre alone reaches both sides alike.
    const frame = encodeSamples('s16', [0, 0, 16384, 0, 0, 0]);
    const bytes = wav(frame, { extensible: { mask: 0x60f, subFormat: 1 }, channels: 6 });
    const { asset } = await decodeAudioFile(bytes, { backend: fakeAudioBackend() });
    expect(asset.channels).toHaveLength(2);
    expect(asset.channels[0][0]).toBeGreaterThan(0);
    expect(asset.channels[0][0]).toBe(asset.channels[1][0]);
  });

  it('takes an MP3 encoder delay and padding off what the webview decoded', async () => {
    const mp3 = lameMp3();
    // What WebKit gives for this file: every encoded frame, the delay left in.
    const decoded = new Float32Array(5 * 1152);
    decoded[LAME_MP3_BURST_AT + 576 + 529] = 1;
    const backend = fakeAudioBackend({
      decoder: async (_b, rate) => ({ sampleRate: rate, frameCount: 5760, channels: [decoded] }),
    });
    const { asset } = await decodeAudioFile(mp3, { name: 'burst.mp3', backend });
    expect(backend.decodeRates).toEqual([44100]);
    expect(asset.frameCount).toBe(LAME_MP3_FRAMES);
    expect(asset.channels[0].indexOf(1)).toBe(LAME_MP3_BURST_AT);
  });

  it('leaves an MP3 alone that the decoder already trimmed', async () => {
    const trimmed = new Float32Array(LAME_MP3_FRAMES);
    const backend = fakeAudioBackend({
      decoder: async (_b, rate) => ({
        sampleRate: rate,
        frameCount: trimmed.length,
        channels: [trimmed],
      }),
    });
    const { asset } = await decodeAudioFile(lameMp3(), { backend });
    expect(asset.frameCount).toBe(LAME_MP3_FRAMES);
  });

  it.each([
    [
      'an empty result',
      { sampleRate: 44100, frameCount: 0, channels: [new Float32Array(0)] },
      'Decoded audio is empty',
    ],
    [
      'a ragged result',
      { sampleRate: 44100, frameCount: 4, channels: [new Float32Array(3)] },
      'Decoder returned no usable audio',
    ],
    [
      'a result without a rate',
      { sampleRate: NaN, frameCount: 1, channels: [new Float32Array(1)] },
      'Decoder returned no usable audio',
    ],
  ])('refuses %s from the decoder', async (_name, asset, message) => {
    const backend = { ...fakeAudioBackend(), decodeAtRate: async () => asset } as AudioBackend;
    const error = await decodeAudioFile(silentMp3(2), { name: 'a.mp3', backend }).catch((e) => e);
    expect(error.message).toBe("Couldn't decode this MP3 file.");
    expect(error.attempts).toEqual([{ decoder: 'webaudio', error: message }]);
  });

  it('writes a decoded AIFF for a device as a 16-bit WAV', async () => {
    const aiff = form('AIFF', commChunk(1, 2, 24, 32000), ssndChunk(new Uint8Array(6)));
    const out = await prepareWavForDevice(aiff, 'x.aif', undefined, fakeAudioBackend());
    expect(parseWavHeader(out)).toMatchObject({
      sampleRate: 32000,
      bitsPerSample: 16,
      dataSize: 4,
    });
  });
});

describe('opening a file for the editor', () => {
  const smpl = (note: number, start: number, end: number) => {
    const body = new Uint8Array(60);
    body.set(le(note, 4), 12);
    body.set(le(1, 4), 28);
    body.set(le(start, 4), 44);
    body.set(le(end, 4), 48);
    return chunk('smpl', body);
  };

  it('opens a WAV at its own rate and depth with its smpl loop at the right frames', async () => {
    const base = wav(encodeSamples('s24', Array(46875).fill(0)), { rate: 46875, bits: 24 });
    const withLoop = concat(base.subarray(0, 36), smpl(57, 4687, 46875), base.subarray(36));
    withLoop.set(le(withLoop.length - 8, 4), 4);
    const backend = fakeAudioBackend();
    const record = await loadAudioFileForEditor(file(withLoop, 'pad.wav'), backend);
    expect(record).toMatchObject({
      format: 'wav',
      sampleRate: 46875,
      bitDepth: 24,
      channels: 1,
      midiNote: 57,
      hasLoopData: true,
      isFloat: false,
      fileSize: withLoop.length,
    });
    expect(record.loopStart * record.sampleRate).toBeCloseTo(4687, 6);
    expect(record.loopEnd * record.sampleRate).toBeCloseTo(46875, 6);
    expect(record.audioBuffer.length).toBe(46875);
    expect('fileRootNote' in record).toBe(false);
    expect(backend.decodeRates).toEqual([]);
  });

  it("takes a sampler file's own loop fields at the file's rate", async () => {
    const record = JSON.stringify({
      'sound.playmode': 'loop',
      'sound.loopstart': 10000,
      'sound.loopend': 40000,
    });
    const settings = concat(asciiBytes(record), [0, 0].slice(0, 2 - (record.length % 2)));
    const bytes = buildTngeWav(new Uint8Array(46875 * 2), settings, 1, 46875, 16);
    const opened = await loadAudioFileForEditor(file(bytes, 'loop.wav'), fakeAudioBackend());
    expect(opened.sampleRate).toBe(46875);
    expect(opened.loopStart).toBeCloseTo(10000 / 46875, 9);
    expect(opened.loopEnd).toBeCloseTo(40000 / 46875, 9);
  });

  it('keeps no loop that lies outside the audio', async () => {
    const base = sineWav(440, 8000, 800);
    const past = concat(base.subarray(0, 36), smpl(60, 100, 900), base.subarray(36));
    past.set(le(past.length - 8, 4), 4);
    const record = await loadAudioFileForEditor(file(past, 'a.wav'), fakeAudioBackend());
    expect(record).toMatchObject({ hasLoopData: false, loopStart: -1, loopEnd: -1, midiNote: 60 });
  });

  it('opens a 32-bit float AIFF-C and a µ-law WAV with our readers', async () => {
    const float = form(
      'AIFC',
      commChunk(1, 2, 32, 48000, 'fl32'),
      ssndChunk(concat(be(0x3f000000, 4), be(0xbf000000, 4))),
    );
    const a = await loadAudioFileForEditor(file(float, 'f.aifc'), fakeAudioBackend());
    expect(a).toMatchObject({ sampleRate: 48000, bitDepth: 32, isFloat: true });
    expect(Array.from(a.audioBuffer.getChannelData(0))).toEqual([0.5, -0.5]);
    const mu = wav(Uint8Array.of(0x80, 0x00), { format: 7, bits: 8, rate: 8000 });
    const m = await loadAudioFileForEditor(file(mu, 'phone.wav'), fakeAudioBackend());
    expect(m.sampleRate).toBe(8000);
    expect(m.audioBuffer.getChannelData(0)[0]).toBeCloseTo(32124 / 32768, 6);
  });

  it('reads an AIFF root note and loop before decoding', async () => {
    const mark = aiffChunk(
      'MARK',
      concat(
        be(2, 2),
        be(1, 2),
        be(100, 4),
        [4],
        asciiBytes('loop'),
        [0],
        be(2, 2),
        be(300, 4),
        [3],
        asciiBytes('end'),
      ),
    );
    const inst = aiffChunk(
      'INST',
      concat([62, 0, 0, 127, 0, 127], be(0, 2), be(1, 2), be(1, 2), be(2, 2), new Uint8Array(6)),
    );
    const aiff = form(
      'AIFF',
      commChunk(1, 400, 16, 1000),
      mark,
      inst,
      ssndChunk(new Uint8Array(800)),
    );
    const record = await loadAudioFileForEditor(file(aiff, 'bass.aif'), fakeAudioBackend());
    expect(record).toMatchObject({ midiNote: 62, fileRootNote: 62, loopStart: 0.1, loopEnd: 0.3 });
  });

  it.each([
    ['a compressed file the webview cannot decode', silentMp3(3), 'song.mp3'],
    ['a WAV with no data chunk', riff(fmtChunk()), 'song.wav'],
    [
      'a WAV with its data before its format',
      riff(chunk('data', le(1, 2)), fmtChunk()),
      'song.wav',
    ],
  ])('says which file it could not decode: %s', async (_name, bytes, name) => {
    await expect(loadAudioFileForEditor(file(bytes, name), fakeAudioBackend())).rejects.toThrow(
      `Could not decode "${name}". The format may not be supported. Try converting to 16-bit WAV first.`,
    );
  });
});
