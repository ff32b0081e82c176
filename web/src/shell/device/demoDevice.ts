// The demo EP-40: a device record, storage figures and a sounds folder drawn from the factory
// catalogue, loaded on demand so the main bundle does not carry it.
import { factorySoundsByCategory, type FactorySoundCategory } from '../../projects/factorySounds';
import type { DemoFixture, DemoSound } from '../../sampler/deviceConnectionController';

const MIB = 1024 * 1024;

export const MOCK_EP40_DEVICE = Object.freeze({
  id: 'mock-ep40-demo',
  name: 'EP-40 Riddim',
  manufacturer: 'Teenage Engineering',
  product: 'EP-40 Riddim',
  serial: 'EP40DEMO',
  os_version: '2.5',
  sw_version: '2.5',
  bl_version: '1000.0.0',
  sku: 'TE032AS006',
  mode: 'normal',
});

export const MOCK_STORAGE = Object.freeze({
  maxCapacity: 128 * MIB,
  usedSpace: 83 * MIB,
  freeSpace: 45 * MIB,
});

export const ROOT_FOLDER_NODE_ID = 0;
export const DEFAULT_SOUNDS_FOLDER_NODE_ID = 872;

const PER_CATEGORY: [FactorySoundCategory, number][] = [
  ['kicks', 8],
  ['snares', 7],
  ['hihats', 6],
  ['percussion', 8],
  ['bass', 5],
  ['melodic', 5],
  ['chords', 3],
  ['loops', 6],
];

function shape(slot: number): { base: number; span: number; start: number; extent: number } {
  if (slot >= 800) return { base: 220_000, span: 260_000, start: 2.5, extent: 4 };
  if (slot >= 500 && slot < 700) return { base: 120_000, span: 160_000, start: 0.9, extent: 1.2 };
  return { base: 40_000, span: 70_000, start: 0.18, extent: 0.45 };
}

export function mockSoundSize(slot: number): number {
  const s = shape(slot);
  return s.base + ((slot * 7_919) % s.span);
}

export function mockSoundDuration(slot: number): number {
  const s = shape(slot);
  const seconds = s.start + ((slot % 17) / 17) * s.extent;
  return Math.min(20, Math.round(seconds * 1000) / 1000);
}

function playmode(slot: number): string {
  if (slot >= 800) return 'loop';
  if (slot >= 500 && slot < 700) return 'key';
  return 'oneshot';
}

export function generateMockRootListing() {
  return [
    { nodeId: DEFAULT_SOUNDS_FOLDER_NODE_ID, flags: 0, size: 0, name: 'sounds', isDirectory: true },
  ];
}

export function generateMockFileTree(): DemoSound[] {
  const byCategory = factorySoundsByCategory();
  return PER_CATEGORY.flatMap(([category, count]) =>
    byCategory[category].slice(0, count).map((sound) => ({
      nodeId: 100_000 + sound.id,
      flags: 0,
      size: mockSoundSize(sound.id),
      name: `${String(sound.id).padStart(3, '0')}.pcm`,
      isDirectory: false,
      slot: sound.id,
      sampleName: sound.name,
      metadata: {
        name: sound.name,
        samplerate: 46875,
        channels: 1,
        format: 's16',
        duration: mockSoundDuration(sound.id),
        'sample.mode': 'single',
        'sound.playmode': playmode(sound.id),
      },
    })),
  );
}

export const MOCK_SAMPLE_COUNT = generateMockFileTree().length;

export const demoFixture: DemoFixture = {
  device: MOCK_EP40_DEVICE,
  storage: MOCK_STORAGE,
  rootListing: generateMockRootListing(),
  soundsFolderNode: DEFAULT_SOUNDS_FOLDER_NODE_ID,
  sounds: generateMockFileTree(),
};
