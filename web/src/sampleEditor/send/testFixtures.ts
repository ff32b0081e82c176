// Editor entries for the send tests: a short saw at 44,100 Hz.
import { bufferFromAsset } from '../../audio';
import type { SampleEntry } from '../document';

const RATE = 44100;

export function entry(
  name: string,
  rootNote: number,
  frames = 441,
  extra: Partial<SampleEntry> = {},
) {
  const data = Float32Array.from({ length: frames }, (_, i) => ((i % 20) - 10) / 20);
  const audioBuffer = bufferFromAsset({ sampleRate: RATE, frameCount: frames, channels: [data] });
  return {
    id: name,
    file: { name: `${name}.wav` },
    audioBuffer,
    name,
    isLoaded: true,
    assigned: true,
    rootNote,
    note: '',
    inPoint: 0,
    outPoint: frames / RATE,
    loopStart: -1,
    loopEnd: -1,
    originalBitDepth: 16,
    originalSampleRate: RATE,
    originalChannels: 1,
    fileSize: frames * 2,
    duration: frames / RATE,
    ...extra,
  } satisfies SampleEntry;
}
