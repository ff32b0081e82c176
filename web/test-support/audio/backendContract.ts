// What an audio backend answers, held against the Node stand-in by Vitest
// (`backendContract.test.ts`) and against WebKit's Web Audio in the desktop window
// (`e2e/pages/backendContract.ts`), so the stand-in the unit tests use cannot drift from the
// engine it stands for. Each case answers the problems it found (none when it holds); it imports
// no test runner, since the window runs it as a page script. Where the two differ by design the
// case says so and checks each side's own answer.
import {
  type AudioAsset,
  type AudioBackend,
  type BiquadBand,
  type RenderRequest,
} from '../../src/audio';
import { biquadResponseDb } from './biquad';
import { aiffChunk, be, commChunk, form, sineS16, sineWav, ssndChunk, wav } from './fixtures';
import { LAME_MP3_FRAMES, lameMp3 } from './lameMp3';

export type BackendSide = 'stand-in' | 'window';

export interface BackendCase {
  name: string;
  /** How the stand-in departs from the window here, when it does by design. */
  differs?: string;
  run(backend: AudioBackend, side: BackendSide): Promise<string[]>;
}

const LEVEL = 0.5;
const buf = (bytes: Uint8Array): ArrayBuffer => bytes.slice().buffer as ArrayBuffer;

/** RMS of the middle half of a channel. */
function middleRms(x: Float32Array): number {
  const from = Math.floor(x.length / 4);
  const to = Math.floor((3 * x.length) / 4);
  let sum = 0;
  for (let i = from; i < to; i++) sum += x[i] * x[i];
  return Math.sqrt(sum / Math.max(1, to - from));
}

const db = (ratio: number) => 20 * Math.log10(ratio);

/** The frequency of a tone from its zero crossings over the middle half. */
function toneHz(x: Float32Array, rate: number): number {
  const from = Math.floor(x.length / 4);
  const to = Math.floor((3 * x.length) / 4);
  let first = -1;
  let last = -1;
  let crossings = 0;
  for (let i = from + 1; i < to; i++)
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (first < 0) first = i;
      else crossings++;
      last = i;
    }
  return crossings > 0 ? (crossings * rate) / (last - first) : 0;
}

function tone(freq: number, rate: number, frames: number, channels = 1): AudioAsset {
  const data = Float32Array.from(
    { length: frames },
    (_, i) => LEVEL * Math.sin((2 * Math.PI * freq * i) / rate),
  );
  return {
    sampleRate: rate,
    frameCount: frames,
    channels: Array.from({ length: channels }, () => data.slice()),
  };
}

/** Collects what did not hold. */
function checks() {
  const problems: string[] = [];
  return {
    problems,
    that(ok: boolean, what: string) {
      if (!ok) problems.push(what);
    },
    near(got: number, want: number, within: number, what: string) {
      if (!(Math.abs(got - want) <= within))
        problems.push(`${what}: ${got}, not ${want} ± ${within}`);
    },
  };
}

/** How a call came out: its value, or the text of its refusal. */
async function outcome<T>(p: Promise<T>): Promise<{ value?: T; refused?: string }> {
  try {
    return { value: await p };
  } catch (e) {
    return { refused: e instanceof Error ? `${e.name}: ${e.message}` : String(e) };
  }
}

/** Sample data of `bytes` bytes that is no silence. */
const data = (bytes: number) => new Uint8Array(bytes).map((_, i) => (i * 13) & 0x3f);
const aiff = (bits: number, compression?: string) =>
  form(
    compression ? 'AIFC' : 'AIFF',
    ...(compression ? [aiffChunk('FVER', be(0xa2805140, 4))] : []),
    commChunk(1, 4800, bits, 48000, compression),
    ssndChunk(data((4800 * bits) / 8)),
  );
const pcmWav = (bits: number, channels: number, format = 1) =>
  wav(data((4800 * channels * bits) / 8), { rate: 48000, channels, bits, format });

/**
 * PCM files and what WebKit's decoders (GStreamer) make of them here: the channel count, or a
 * refusal. The interface reads WAV and AIFF itself; this is what the webview does when handed one.
 */
const PCM_FORMS: [string, Uint8Array, number | 'refused'][] = [
  ['8-bit AIFF', aiff(8), 1],
  ['16-bit AIFF', aiff(16), 1],
  ['16-bit little-endian AIFF-C', aiff(16, 'sowt'), 1],
  ['24-bit AIFF', aiff(24), 'refused'],
  ['32-bit AIFF', aiff(32), 'refused'],
  ['32-bit float AIFF-C', aiff(32, 'fl32'), 'refused'],
  ['8-bit WAV', pcmWav(8, 1), 1],
  ['24-bit stereo WAV', pcmWav(24, 2), 2],
  ['32-bit float WAV', pcmWav(32, 1, 3), 1],
  ['six-channel WAV', pcmWav(16, 6), 6],
  ['seven-channel WAV', pcmWav(16, 7), 'refused'],
  ['eight-channel WAV', pcmWav(16, 8), 'refused'],
];

async function renderLevels(backend: AudioBackend, source: AudioAsset, request: RenderRequest) {
  const out = await backend.render(source, request);
  return { out, rms: out.channels.map(middleRms) };
}

export const BACKEND_CASES: BackendCase[] = [
  {
    name: 'decodes a 16-bit WAV at its own rate, sample for sample',
    async run(backend) {
      const c = checks();
      const bytes = sineWav(440, 46875, 4688, 2);
      const got = await backend.decodeAtRate(buf(bytes), 46875);
      c.that(got.sampleRate === 46875, `rate ${got.sampleRate}`);
      c.that(got.frameCount === 4688, `frames ${got.frameCount}`);
      c.that(got.channels.length === 2, `channels ${got.channels.length}`);
      const pcm = new Int16Array(sineS16(440, 46875, 4688, 2).buffer);
      let worst = 0;
      got.channels.forEach((ch, k) => {
        for (let i = 0; i < ch.length; i++)
          worst = Math.max(worst, Math.abs(ch[i] - pcm[i * 2 + k] / 32768));
      });
      c.that(worst < 1e-4, `a sample is off by ${worst}`);
      return c.problems;
    },
  },
  {
    name: 'decodes at another rate keeping the length in time, the pitch and the level',
    async run(backend) {
      const c = checks();
      const got = await backend.decodeAtRate(buf(sineWav(1000, 48000, 9600)), 44100);
      c.that(got.sampleRate === 44100, `rate ${got.sampleRate}`);
      c.near(got.frameCount, 8820, 2, 'frames');
      c.near(toneHz(got.channels[0], 44100), 1000, 2, 'tone (Hz)');
      c.near(db(middleRms(got.channels[0]) / (LEVEL / Math.SQRT2)), 0, 0.2, 'level (dB)');
      return c.problems;
    },
  },
  {
    name: 'decodes through the shared context at 44,100 Hz',
    async run(backend) {
      const c = checks();
      const got = await backend.decodeShared(buf(sineWav(1000, 46875, 9375, 2)));
      c.that(got.sampleRate === 44100, `rate ${got.sampleRate}`);
      c.that(got.numberOfChannels === 2, `channels ${got.numberOfChannels}`);
      c.near(got.length, 8820, 2, 'frames');
      const right = got.getChannelData(1);
      c.near(toneHz(right, 44100), 1000, 2, 'tone (Hz)');
      c.near(db(middleRms(right) / (LEVEL / Math.SQRT2)), 0, 0.2, 'level (dB)');
      return c.problems;
    },
  },
  {
    name: 'refuses bytes that are no audio, in both decoders',
    async run(backend) {
      const c = checks();
      const junk = new TextEncoder().encode('this is a text file, not a sound. '.repeat(64));
      const at = await outcome(backend.decodeAtRate(buf(junk), 44100));
      const shared = await outcome(backend.decodeShared(buf(junk)));
      c.that(at.refused !== undefined, 'decodeAtRate answered audio');
      c.that(shared.refused !== undefined, 'decodeShared answered audio');
      return c.problems;
    },
  },
  {
    name: 'decodes the PCM forms WebKit takes and refuses the others, in both decoders',
    async run(backend) {
      const c = checks();
      for (const [form, bytes, channels] of PCM_FORMS) {
        const at = await outcome(backend.decodeAtRate(buf(bytes), 48000));
        const shared = await outcome(backend.decodeShared(buf(bytes)));
        const got = [at.value?.channels.length, shared.value?.numberOfChannels];
        const want = channels === 'refused' ? [undefined, undefined] : [channels, channels];
        c.that(
          got[0] === want[0] && got[1] === want[1],
          `${form}: ${got.map((n) => n ?? 'refused').join('/')}`,
        );
      }
      return c.problems;
    },
  },
  {
    name: 'decodes an MP3 in the window; the stand-in refuses it',
    differs:
      'the stand-in has no decoder for compressed formats: it refuses them as a webview without ' +
      'the codec would, and tests that need one script a decoder',
    async run(backend, side) {
      const got = await outcome(backend.decodeAtRate(buf(lameMp3()), 44100));
      if (side === 'stand-in')
        return got.refused?.includes('EncodingError') ? [] : ['the stand-in decoded an MP3'];
      if (!got.value) return [`refused: ${got.refused}`];
      // The decoder keeps the encoder's delay and padding; the interface trims them itself.
      return got.value.sampleRate === 44100 && got.value.frameCount >= LAME_MP3_FRAMES
        ? []
        : [`rate ${got.value.sampleRate}, frames ${got.value.frameCount}`];
    },
  },
  {
    name: 'renders at the rate and speed asked, then through the filters in order',
    async run(backend) {
      const c = checks();
      // A 1 kHz tone at a sampler's rate, played an octave up at 48 kHz: 2 kHz, half as long.
      const source = tone(1000, 46875, 46875);
      const bands: BiquadBand[] = [
        { type: 'peaking', frequency: 2000, q: 1, gain: 6 },
        { type: 'highshelf', frequency: 8000, q: 0.707, gain: -3 },
      ];
      const flat = await renderLevels(backend, source, {
        sampleRate: 48000,
        frames: 24000,
        playbackRate: 2,
      });
      const { out, rms } = await renderLevels(backend, source, {
        sampleRate: 48000,
        frames: 24000,
        playbackRate: 2,
        filters: bands,
      });
      c.that(
        out.sampleRate === 48000 && out.frameCount === 24000,
        `${out.sampleRate}/${out.frameCount}`,
      );
      c.near(toneHz(out.channels[0], 48000), 2000, 4, 'tone (Hz)');
      c.near(db(flat.rms[0] / (LEVEL / Math.SQRT2)), 0, 0.2, 'unfiltered level (dB)');
      const want = bands.reduce((sum, b) => sum + biquadResponseDb(b, 48000, 2000), 0);
      c.near(db(rms[0] / flat.rms[0]), want, 0.1, 'filtered gain (dB)');
      return c.problems;
    },
  },
  {
    name: 'renders a graph through gain and panner at the chosen rate',
    async run(backend) {
      const c = checks();
      const got = await backend.renderGraph({
        sampleRate: 46875,
        frames: 9375,
        channels: 2,
        build(ctx) {
          const source = ctx.createBufferSource();
          const t = tone(1000, 46875, 9375);
          const buffer = ctx.createBuffer(1, t.frameCount, t.sampleRate);
          buffer.copyToChannel(t.channels[0] as Float32Array<ArrayBuffer>, 0);
          source.buffer = buffer;
          const gain = ctx.createGain();
          gain.gain.value = 0.5;
          const pan = ctx.createStereoPanner();
          pan.pan.value = -1;
          source.connect(gain).connect(pan).connect(ctx.destination);
          source.start(0);
        },
      });
      c.that(
        got.sampleRate === 46875 && got.frameCount === 9375,
        `${got.sampleRate}/${got.frameCount}`,
      );
      c.near(db(middleRms(got.channels[0]) / ((0.5 * LEVEL) / Math.SQRT2)), 0, 0.1, 'left (dB)');
      c.that(middleRms(got.channels[1]) < 1e-4, `right carries ${middleRms(got.channels[1])}`);
      return c.problems;
    },
  },
  {
    name: 'renders a feedback loop in the window; the stand-in refuses it',
    differs:
      'the stand-in renders acyclic graphs only, and says so rather than rendering a loop wrong',
    async run(backend, side) {
      const got = await outcome(
        backend.renderGraph({
          sampleRate: 48000,
          frames: 4800,
          channels: 1,
          build(ctx) {
            const click = ctx.createBuffer(1, 1, 48000);
            click.getChannelData(0)[0] = 1;
            const source = ctx.createBufferSource();
            source.buffer = click;
            const delay = ctx.createDelay(1);
            delay.delayTime.value = 0.01;
            const back = ctx.createGain();
            back.gain.value = 0.5;
            source.connect(delay).connect(back).connect(delay);
            delay.connect(ctx.destination);
            source.start(0);
          },
        }),
      );
      if (side === 'stand-in')
        return got.refused?.includes('feedback loop') ? [] : ['the stand-in rendered a loop'];
      if (!got.value) return [`refused: ${got.refused}`];
      // The first echo after the delay time (480 frames), each next one half the last; WebKit
      // holds every trip round a loop one render quantum (128 frames) longer than its delay.
      const x = got.value.channels[0];
      const c = checks();
      c.near(x[480], 1, 1e-3, 'first echo');
      c.near(x[960], 0, 1e-3, 'at twice the delay');
      c.near(x[480 + 608], 0.5, 1e-3, 'second echo');
      c.near(x[480 + 2 * 608], 0.25, 1e-3, 'third echo');
      return c.problems;
    },
  },
];

/** Every case against one backend: the problems of each, by name. */
export async function runBackendContract(
  backend: AudioBackend,
  side: BackendSide,
): Promise<Record<string, string[]>> {
  const out: Record<string, string[]> = {};
  for (const c of BACKEND_CASES) {
    try {
      out[c.name] = await c.run(backend, side);
    } catch (e) {
      out[c.name] = [`threw ${e instanceof Error ? `${e.name}: ${e.message}` : String(e)}`];
    }
  }
  return out;
}
