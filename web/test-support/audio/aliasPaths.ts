// Every road by which the interface changes a sample's rate or speed, each given a tone that
// lies above the Nyquist frequency it ends at. A resampler without an anti-alias filter folds
// the tone back at full level; ours removes it. Each check answers the level left in the middle
// of its result, in dB against the tone. Run by Vitest over the Node stand-in and in the
// desktop window over WebKit (`e2e/pages/audioPaths.ts`), so both backends are held to it.
import {
  bufferFromAsset,
  offlineResampler,
  pitchShift,
  readAudio,
  readWav,
  resampleAudio,
  speedUpToFit,
  timeStretch,
  type AudioAsset,
  type AudioBackend,
} from '../../src/audio';
import { processAudio } from '../../src/batch/processFile';
import { DEFAULT_BATCH_SETTINGS } from '../../src/batch/settings';
import {
  initialDocument,
  type EditorDocument,
  type OutputSettings,
} from '../../src/sampleEditor/document';
import { previewBuffer } from '../../src/sampleEditor/notePlayback';
import { buildSampleFile } from '../../src/sampleEditor/send/buildSample';
import { sliceWav } from '../../src/sampleEditor/send/sliceRun';

const LEVEL = 0.5;

function tone(freq: number, rate: number, seconds = 0.5): AudioAsset {
  const frames = Math.round(rate * seconds);
  const data = Float32Array.from(
    { length: frames },
    (_, i) => LEVEL * Math.sin((2 * Math.PI * freq * i) / rate),
  );
  return { sampleRate: rate, frameCount: frames, channels: [data] };
}

/** The level of the middle half against the tone's own, in dB (-200 for silence). */
export function residualDb(audio: AudioAsset): number {
  const x = audio.channels[0];
  const from = Math.floor(x.length / 4);
  const to = Math.floor((3 * x.length) / 4);
  let sum = 0;
  for (let i = from; i < to; i++) sum += x[i] * x[i];
  const rms = Math.sqrt(sum / Math.max(1, to - from));
  return rms > 0 ? 20 * Math.log10(rms / (LEVEL / Math.SQRT2)) : -200;
}

/** The sample data of a WAV the editor built (its own `data` chunk), as audio. */
const audioOf = (wav: Uint8Array): AudioAsset => readWav(wav).asset;

function editorDoc(source: AudioAsset, output: Partial<OutputSettings>): EditorDocument {
  const doc = initialDocument();
  const duration = source.frameCount / source.sampleRate;
  return {
    ...doc,
    mode: 'single',
    outputSettings: { ...doc.outputSettings, normalize: false, bitDepth: 16, ...output },
    singleFile: {
      id: 'tone',
      file: { name: 'tone.wav' },
      audioBuffer: bufferFromAsset(source),
      name: 'tone.wav',
      isLoaded: true,
      rootNote: 60,
      note: 'C3',
      inPoint: 0,
      outPoint: duration,
      loopStart: -1,
      loopEnd: -1,
      originalBitDepth: 16,
      originalSampleRate: source.sampleRate,
      originalChannels: 1,
      fileSize: source.frameCount * 2,
      duration,
    },
  };
}

async function built(source: AudioAsset, output: Partial<OutputSettings>, backend: AudioBackend) {
  const result = await buildSampleFile(editorDoc(source, output), {
    backend,
    random: () => 0.5,
  });
  if (!result.ok) throw new Error(result.error);
  return audioOf(result.sample.wavData);
}

/** Each path's level left of a tone above the Nyquist frequency it ends at. */
export async function aliasLevels(backend: AudioBackend): Promise<Record<string, number>> {
  // 15 kHz at 44.1 kHz: above 11,025 Hz, the Nyquist frequency of 22,050 Hz.
  const high = tone(15000, 44100);
  // Played twice as fast it would be 30 kHz, above the 22,050 Hz Nyquist of 44.1 kHz.
  const doubled = tone(15000, 44100);
  const quiet = {
    ...DEFAULT_BATCH_SETTINGS,
    normalize: false,
    trimSilence: false,
    removeDcOffset: false,
  };
  const levels: Record<string, number> = {
    'Batch Processor at its default 22,050 Hz': residualDb(
      await processAudio(high, quiet, () => {}, backend),
    ),
    'Batch Processor pitch shift up an octave': residualDb(
      await processAudio(
        doubled,
        { ...quiet, sampleRate: 44100, pitchShift: 12 },
        () => {},
        backend,
      ),
    ),
    'Save or Send at 22,050 Hz': residualDb(await built(high, { sampleRate: 22050 }, backend)),
    'Save or Send with Double Speed': residualDb(
      await built(high, { sampleRate: 22050, pitchShiftOctaves: 1 }, backend),
    ),
    'Fit More (Mid rate with Double Speed)': residualDb(
      await built(high, { sampleRate: 16000, pitchShiftOctaves: 1, channels: 1 }, backend),
    ),
    'Key preview at the output rate': residualDb(
      readAudio(await previewBuffer(editorDoc(high, { sampleRate: 22050 }), bufferFromAsset(high))),
    ),
    'pitch up to fit 40 seconds': residualDb(await speedUpToFit(doubled, 0.3, backend)),
    'pitch shift up an octave': residualDb(await pitchShift(doubled, 12, {}, backend)),
    'time stretch without keeping the pitch': residualDb(
      await timeStretch(doubled, 0.5, { preservePitch: false }, backend),
    ),
    'Sample Tools resampling': residualDb(await resampleAudio(high, 22050, backend)),
    'instrument conversion': residualDb(await offlineResampler(backend).resample(high, 22050)),
    'slice sent to the device': residualDb(
      audioOf(
        await sliceWav(
          tone(30000, 96000),
          { slice: { start: 0, end: 48000, label: '' }, name: 'a', slot: 900 },
          backend,
        ),
      ),
    ),
  };
  return levels;
}
