// @vitest-environment node
import {
  FACTORY_SOUNDS,
  factorySoundCategory,
  factorySoundName,
  factorySoundsByCategory,
  isFactorySound,
} from './factorySounds';

describe('the factory sound catalogue', () => {
  it('holds 471 sounds from "001 ark kick.wav" to "898 rigo mel d 94.wav"', () => {
    expect(FACTORY_SOUNDS).toHaveLength(471);
    expect(FACTORY_SOUNDS[0]).toEqual({
      id: 1,
      name: 'ark kick',
      filename: '001 ark kick.wav',
      category: 'kicks',
    });
    expect(FACTORY_SOUNDS.at(-1)).toMatchObject({
      id: 898,
      name: 'rigo mel d 94',
      category: 'loops',
    });
    expect(new Set(FACTORY_SOUNDS.map((s) => s.name)).size).toBe(471);
    for (const s of FACTORY_SOUNDS)
      expect(s.filename.startsWith(String(s.id).padStart(3, '0') + ' ')).toBe(true);
  });

  it.each([
    [55, 'kicks'],
    [56, 'percussion'],
    [100, 'snares'],
    [244, 'hihats'],
    [375, 'percussion'],
    [417, 'bass'],
    [528, 'melodic'],
    [600, 'chords'],
    [754, 'vox-fx'],
    [800, 'loops'],
    [899, 'percussion'],
  ])('files id %i under %s', (id, category) => {
    expect(factorySoundCategory(id)).toBe(category);
  });

  it('lists each category in catalogue order and names unknown ids', () => {
    const lists = factorySoundsByCategory();
    expect(Object.keys(lists)).toEqual([
      'kicks',
      'snares',
      'hihats',
      'percussion',
      'bass',
      'melodic',
      'chords',
      'vox-fx',
      'loops',
    ]);
    expect(lists.kicks).toHaveLength(55);
    expect(lists.snares.slice(0, 2).map((s) => s.id)).toEqual([100, 101]);
    expect(lists.loops).toHaveLength(99);
    expect(factorySoundName(1)).toBe('ark kick');
    expect(factorySoundName(60)).toBe('Unknown Sound 60');
    expect(isFactorySound(60)).toBe(false);
  });
});
