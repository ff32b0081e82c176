// Test page of the desktop GUI suite: the sample paths over WebKit's own audio engine, which
// interpolates without an anti-alias filter and decodes some files differently from Chromium
// and from the Node stand-in. Every change of rate or speed must leave no alias; files must open
// in the editor at their own rate with their loops; a damaged file is refused and the next one
// still opens.
import { loadAudioFileForEditor } from '../../src/audio/decode';
import { buildTngeWav } from '../../src/audio/samplerWav';
import { webAudioBackend } from '../../src/audio/webAudioBackend';
import { aliasLevels } from '../../test-support/audio/aliasPaths';
import {
  aiffChunk,
  asciiBytes,
  be,
  chunk,
  commChunk,
  concat,
  encodeSamples,
  form,
  le,
  sineWav,
  ssndChunk,
  wav,
} from '../../test-support/audio/fixtures';
import { LAME_MP3_FRAMES, lameMp3 } from '../../test-support/audio/lameMp3';

const file = (bytes: Uint8Array, name: string) => new File([bytes.slice()], name);

function smplWav(): Uint8Array {
  const body = new Uint8Array(60);
  body.set(le(57, 4), 12);
  body.set(le(1, 4), 28);
  body.set(le(4410, 4), 44);
  body.set(le(22050, 4), 48);
  const base = sineWav(440, 44100, 44100);
  const out = concat(base.subarray(0, 36), chunk('smpl', body), base.subarray(36));
  out.set(le(out.length - 8, 4), 4);
  return out;
}

function aiff24(): Uint8Array {
  const frames = 4800;
  const values = Array.from({ length: frames }, (_, i) =>
    Math.round(0.5 * 8388607 * Math.sin((2 * Math.PI * 440 * i) / 48000)),
  );
  const le24 = encodeSamples('s24', values);
  const be24 = new Uint8Array(le24.length);
  for (let i = 0; i < le24.length; i += 3)
    [be24[i], be24[i + 1], be24[i + 2]] = [le24[i + 2], le24[i + 1], le24[i]];
  const mark = aiffChunk(
    'MARK',
    concat(
      be(2, 2),
      be(1, 2),
      be(480, 4),
      [4],
      asciiBytes('loop'),
      [0],
      be(2, 2),
      be(4320, 4),
      [3],
      asciiBytes('end'),
    ),
  );
  const inst = aiffChunk(
    'INST',
    concat([62, 0, 0, 127, 0, 127], be(0, 2), be(1, 2), be(1, 2), be(2, 2), new Uint8Array(6)),
  );
  return form('AIFF', commChunk(1, frames, 24, 48000), mark, inst, ssndChunk(be24));
}

function samplerFile(): Uint8Array {
  const record = JSON.stringify({
    'sound.playmode': 'loop',
    'sound.loopstart': 10000,
    'sound.loopend': 40000,
  });
  const settings = concat(asciiBytes(record), [0, 0].slice(0, 2 - (record.length % 2)));
  return buildTngeWav(new Uint8Array(46875 * 2), settings, 1, 46875, 16);
}

async function opened(bytes: Uint8Array, name: string, backend = webAudioBackend()) {
  try {
    const r = await loadAudioFileForEditor(file(bytes, name), backend);
    return {
      sampleRate: r.sampleRate,
      bitDepth: r.bitDepth,
      frames: r.audioBuffer.length,
      midiNote: r.midiNote,
      loopStartFrame: r.hasLoopData ? Math.round(r.loopStart * r.sampleRate) : -1,
      loopEndFrame: r.hasLoopData ? Math.round(r.loopEnd * r.sampleRate) : -1,
    };
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) };
  }
}

const audioPathsTest = {
  aliasLevels: () => aliasLevels(webAudioBackend()),
  async editorOpens() {
    // A 24-bit mono PCM WAV, for a reader that refuses it to fail plainly.
    const wav24 = wav(encodeSamples('s24', [0, 4194304, -4194304]), { bits: 24, rate: 44100 });
    // An AIFF whose sound data begins past the end of its chunk.
    const pastChunk = form(
      'AIFF',
      commChunk(1, 100, 16, 44100),
      aiffChunk('SSND', concat(be(100000, 4), be(0, 4), new Uint8Array(200))),
    );
    return {
      aiff24: await opened(aiff24(), 'pad.aif'),
      smplWav: await opened(smplWav(), 'loop.wav'),
      sampler: await opened(samplerFile(), 'sampler.wav'),
      wav24: await opened(wav24, 'deep.wav'),
      empty: await opened(new Uint8Array(0), 'empty.wav'),
      pastChunk: await opened(pastChunk, 'broken.aif'),
      mp3After: await opened(lameMp3(), 'burst.mp3'),
      mp3Frames: LAME_MP3_FRAMES,
    };
  },
  /** WebKit's decoder stops answering once (as it does for some damaged files); the limit
   * reports that file, and the next one decodes. */
  async stuckDecode() {
    // The method lives on the base class: a copy on the offline class shadows it for a while.
    const proto = OfflineAudioContext.prototype as unknown as Record<string, unknown>;
    const real = BaseAudioContext.prototype.decodeAudioData;
    // Long enough that the real decode after the stuck one finishes on a loaded machine.
    const limitMs = 10_000;
    let hang = true;
    let expireNextLimit = false;
    proto.decodeAudioData = function (this: OfflineAudioContext, bytes: ArrayBuffer) {
      if (!hang) return real.call(this, bytes);
      hang = false;
      expireNextLimit = true;
      return new Promise<AudioBuffer>(() => {});
    };
    // The stuck decode's limit runs out at once, as a clock moved past it would, so the test
    // does not wait it out; every later limit runs its whole length.
    const realSetTimeout = window.setTimeout;
    window.setTimeout = ((handler: TimerHandler, ms?: number, ...rest: unknown[]) => {
      const expire = expireNextLimit && ms === limitMs;
      if (expire) expireNextLimit = false;
      return realSetTimeout(handler, expire ? 0 : ms, ...rest);
    }) as typeof window.setTimeout;
    try {
      const backend = webAudioBackend({ decodeLimitMs: limitMs });
      return {
        stuck: await opened(lameMp3(), 'stuck.mp3', backend),
        next: await opened(lameMp3(), 'next.mp3', backend),
      };
    } finally {
      delete proto.decodeAudioData;
      window.setTimeout = realSetTimeout;
    }
  },
};

(window as unknown as { audioPathsTest: typeof audioPathsTest }).audioPathsTest = audioPathsTest;
const status = document.getElementById('status');
if (status) status.textContent = 'ready';
