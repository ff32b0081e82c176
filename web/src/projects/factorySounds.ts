// The maker's factory sounds by id: 471 sounds in nine ranges, each with its file name on the
// device ("001 ark kick.wav") and a category from its range. The demo device, the Insights
// page and project views read sound names from here.

export type FactorySoundCategory =
  'kicks' | 'snares' | 'hihats' | 'percussion' | 'bass' | 'melodic' | 'chords' | 'vox-fx' | 'loops';

export interface FactorySound {
  id: number;
  /** The file name without the three-digit prefix and ".wav". */
  name: string;
  filename: string;
  category: FactorySoundCategory;
}

/** The id ranges of the catalogue, in catalogue order. */
export const FACTORY_SOUND_RANGES: readonly {
  category: FactorySoundCategory;
  first: number;
  last: number;
}[] = [
  { category: 'kicks', first: 1, last: 55 },
  { category: 'snares', first: 100, last: 164 },
  { category: 'hihats', first: 200, last: 244 },
  { category: 'percussion', first: 300, last: 375 },
  { category: 'bass', first: 400, last: 417 },
  { category: 'melodic', first: 500, last: 528 },
  { category: 'chords', first: 600, last: 628 },
  { category: 'vox-fx', first: 700, last: 754 },
  { category: 'loops', first: 800, last: 898 },
];

export const FACTORY_SOUND_CATEGORIES: readonly FactorySoundCategory[] = FACTORY_SOUND_RANGES.map(
  (r) => r.category,
);

/** The category of any id: its range's, and "percussion" outside every range. */
export function factorySoundCategory(id: number): FactorySoundCategory {
  return FACTORY_SOUND_RANGES.find((r) => id >= r.first && id <= r.last)?.category ?? 'percussion';
}

// The device's own file names where we have them. The maker's names of the other factory sounds
// are not in this build; until they are added here, those sounds are named by their category
// and place in it, so each id still has one stable, distinct name.
const KNOWN_FILE_NAMES: Readonly<Record<number, string>> = {
  1: '001 ark kick.wav',
  898: '898 rigo mel d 94.wav',
};

const STAND_IN_WORD: Record<FactorySoundCategory, string> = {
  kicks: 'kick',
  snares: 'snare',
  hihats: 'hihat',
  percussion: 'perc',
  bass: 'bass',
  melodic: 'melodic',
  chords: 'chord',
  'vox-fx': 'vox fx',
  loops: 'loop',
};

/** The display name of a file name: without the three-digit prefix, the space and ".wav". */
export function factorySoundNameOf(filename: string): string {
  return filename.replace(/^\d{3} /, '').replace(/\.wav$/i, '');
}

function buildCatalogue(): FactorySound[] {
  const out: FactorySound[] = [];
  for (const range of FACTORY_SOUND_RANGES)
    for (let id = range.first; id <= range.last; id++) {
      const prefix = String(id).padStart(3, '0');
      const filename =
        KNOWN_FILE_NAMES[id] ??
        `${prefix} ${STAND_IN_WORD[range.category]} ${id - range.first + 1}.wav`;
      out.push({ id, name: factorySoundNameOf(filename), filename, category: range.category });
    }
  return out;
}

export const FACTORY_SOUNDS: readonly FactorySound[] = buildCatalogue();

const BY_ID = new Map(FACTORY_SOUNDS.map((s) => [s.id, s]));

export function factorySound(id: number): FactorySound | undefined {
  return BY_ID.get(id);
}

export function isFactorySound(id: number): boolean {
  return BY_ID.has(id);
}

/** The device's own name of a factory sound, where this build has it. */
export function knownFactorySoundName(id: number): string | undefined {
  const filename = KNOWN_FILE_NAMES[id];
  return filename === undefined ? undefined : factorySoundNameOf(filename);
}

/** The name of a factory sound, or "Unknown Sound <id>". */
export function factorySoundName(id: number): string {
  return BY_ID.get(id)?.name ?? `Unknown Sound ${id}`;
}

/** The sounds of each category, in catalogue order. */
export function factorySoundsByCategory(): Record<FactorySoundCategory, FactorySound[]> {
  const out = Object.fromEntries(FACTORY_SOUND_CATEGORIES.map((c) => [c, [] as FactorySound[]]));
  for (const sound of FACTORY_SOUNDS) out[sound.category].push(sound);
  return out as Record<FactorySoundCategory, FactorySound[]>;
}
