// Editor entries for the send tests: a short saw at 44,100 Hz.
import { bufferFromAsset } from '../../audio';
import type { FileEntry } from '../../sampler/fileProtocol';
import type { SoundMetadata } from '../../sampler/metadata';
import type { SampleEntry } from '../document';
import type { ReplaceDevice } from './replaceSlot';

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

/** A sounds folder in memory: slot → file name and node; `onList` may change it between listings. */
export function fakeDevice(used: number[], product = 'EP-133') {
  const files = new Map<number, string>(used.map((s) => [s, `${s}.pcm`]));
  const nodes = new Map<number, number>(used.map((s) => [s, 1000 + s]));
  const crc = new Map<number, number>();
  const uploads: number[] = [];
  const events: string[] = [];
  let listings = 0;
  let nextNode = 5000;
  const device: ReplaceDevice & {
    uploads: number[];
    events: string[];
    onList?: (n: number) => void;
    /** Puts another sample into the slot, as another tool would. */
    fill(slot: number, name?: string): void;
    files: typeof files;
    crc: typeof crc;
    current: boolean;
  } = {
    uploads,
    events,
    files,
    crc,
    current: true,
    fill(slot, name = `${slot} other.pcm`) {
      files.set(slot, name);
      nodes.set(slot, nextNode++);
    },
    state: { isConnected: true, currentDevice: { product, serial: 'S1' } },
    async listFiles(node = 0): Promise<FileEntry[]> {
      if (node === 0) return [{ nodeId: 2, flags: 0, size: 0, name: 'sounds', isDirectory: true }];
      device.onList?.(++listings);
      return [...files].map(([slot, name]) => ({
        nodeId: nodes.get(slot) ?? 0,
        flags: 0,
        size: 2,
        name,
        isDirectory: false,
      }));
    },
    async uploadRawFile(_d, _n, _p, slot = 0) {
      uploads.push(slot);
      events.push(`upload ${slot}`);
      device.fill(slot, `${slot}.pcm`);
      return nodes.get(slot)!;
    },
    async getFileMetadata(node: number): Promise<SoundMetadata | null> {
      return { crc: crc.get(node) ?? 1 };
    },
    captureConfirmTarget: () => ({ serial: 'S1', generation: 1 }),
    confirmTargetCurrent: () => device.current,
    beginDeviceJobFor: () => () => {},
  };
  return device;
}
