import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import {
  aiffChunk,
  asciiBytes,
  be,
  chunk,
  commChunk,
  concat,
  form,
  le,
  silentMp3,
  sineWav,
  ssndChunk,
} from '../../test-support/audio/fixtures';
import type { AudioBackend } from './backend';
import { AudioDecodeError, decodeAudioFile, loadAudioFileForEditor } from './decode';
import { prepareWavForDevice } from './sampleForms';
import { parseWavHeader } from './wav';

const file = (bytes: Uint8Array, name: string, type = '') =>
  new File([bytes.slice()], name, { type });

describe('decoding audio files', () => {
  it('decodes at the rate the file declares, not at the fallback', async () => {
    const backend = fakeAudioBackend();
    const { asset, format } = await decodeAudioFile(sineWav(440, 46875, 4688), { backend });
    expect(format).toBe('wav');
    expect(asset.sampleRate).toBe(46875);
    expect(asset.frameCount).toBe(4688);
    expect(backend.decodeRates).toEqual([46875]);
  });

  it.each([
    ['a rate below 3,000 Hz', sineWav(100, 2000, 100), 48000],
    ['a rate above 768,000 Hz', sineWav(100, 800000, 100), 48000],
    ['no declared rate', silentMp3(2), 48000],
  ])('decodes %s at 48,000 Hz', async (_name, bytes, rate) => {
    const backend = fakeAudioBackend();
    await decodeAudioFile(bytes, { backend }).catch(() => {});
    expect(backend.decodeRates).toEqual([rate]);
  });

  it('decodes AIFF with its own reader before the webview is asked', async () => {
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

  it('records every failed attempt and names the format', async () => {
    const broken = form(
      'AIFF',
      commChunk(1, 0, 16, 8000),
      aiffChunk('SSND', concat(be(99, 4), be(0, 4))),
    );
    const error = await decodeAudioFile(broken, { backend: fakeAudioBackend() }).catch((e) => e);
    expect(error).toBeInstanceOf(AudioDecodeError);
    expect(error).toMatchObject({
      name: 'AudioDecodeError',
      message: "Couldn't decode this AIFF file.",
      format: 'aiff',
      attempts: [
        { decoder: 'aiff', error: 'invalid SSND chunk' },
        { decoder: 'webaudio', error: 'invalid SSND chunk' },
      ],
    });
    const unknown = await decodeAudioFile(asciiBytes('just text'), {
      backend: fakeAudioBackend(),
    }).catch((e) => e);
    expect(unknown.message).toBe("Couldn't decode this file.");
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

  it('decodes at the shared context rate and gives the loop in seconds of the file rate', async () => {
    const base = sineWav(440, 46875, 46875);
    const withLoop = concat(base.subarray(0, 36), smpl(57, 4687.5 * 2, 46875), base.subarray(36));
    withLoop.set(le(withLoop.length - 8, 4), 4);
    const record = await loadAudioFileForEditor(file(withLoop, 'pad.wav'), fakeAudioBackend());
    expect(record).toMatchObject({
      format: 'wav',
      sampleRate: 44100,
      bitDepth: 16,
      channels: 1,
      midiNote: 57,
      hasLoopData: true,
      loopStart: 0.2,
      loopEnd: 1,
      isFloat: false,
      fileSize: withLoop.length,
    });
    expect(record.duration).toBeCloseTo(1, 3);
    expect('fileRootNote' in record).toBe(false);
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

  it('says which file it could not decode', async () => {
    await expect(
      loadAudioFileForEditor(file(silentMp3(3), 'song.mp3'), fakeAudioBackend()),
    ).rejects.toThrow(
      'Could not decode "song.mp3". The format may not be supported. Try converting to 16-bit WAV first.',
    );
  });
});
