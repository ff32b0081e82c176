// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ProjectMetadata } from '../../projects/store/types';
import {
  DEFAULT_SORT,
  emptyState,
  headingSort,
  NO_FILTER,
  NO_SELECTION,
  offersRetry,
  pageOf,
  readSort,
  relativeTime,
  rowView,
  SORT_KEY,
  toggleSelection,
  visibleProjects,
  writeSort,
} from './libraryModel';

const project = (over: Partial<ProjectMetadata>): ProjectMetadata => ({
  id: over.name ?? 'x',
  name: 'x',
  tags: [],
  groups: [],
  createdAt: 0,
  modifiedAt: 0,
  ...over,
});

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  };
}

describe('the sort', () => {
  it('survives a restart through the stored key', () => {
    const storage = memoryStorage();
    writeSort(storage, { field: 'bpm', direction: 'asc' });
    expect(storage.getItem(SORT_KEY)).toBe('{"field":"bpm","direction":"asc"}');
    expect(readSort(storage)).toEqual({ field: 'bpm', direction: 'asc' });
  });

  it.each([
    ['not JSON', '{field'],
    ['no direction', '{"field":"name"}'],
    ['no field', '{"direction":"asc"}'],
    ['an unknown field', '{"field":"size","direction":"asc"}'],
    ['an array', '[]'],
    ['null', 'null'],
  ])('falls back to newest first for %s', (_, raw) => {
    expect(readSort(memoryStorage({ [SORT_KEY]: raw }))).toEqual(DEFAULT_SORT);
  });

  it('flips a heading already sorted by, else sorts it ascending', () => {
    expect(headingSort({ field: 'name', direction: 'asc' }, 'name').direction).toBe('desc');
    expect(headingSort({ field: 'name', direction: 'desc' }, 'bpm')).toEqual({
      field: 'bpm',
      direction: 'asc',
    });
  });
});

describe('visibleProjects', () => {
  const all = [
    project({ name: 'Jam', sourceSlot: 'P03', modifiedAt: 3, bpm: 90, tags: ['live'] }),
    project({ name: 'Dub siren', modifiedAt: 2, tags: ['live', 'dub'] }),
    project({ name: 'Beat', modifiedAt: 1, bpm: 140, tags: ['dub'] }),
    project({ name: 'P03 idea', modifiedAt: 4, bpm: 100, tags: [] }),
  ];

  it.each([
    ['p03', ['P03 idea', 'Jam']],
    ['DUB', ['Dub siren', 'Beat']],
    ['live', ['Jam', 'Dub siren']],
  ])('search %s finds names, tags and source slots', (search, names) => {
    expect(visibleProjects(all, search, NO_FILTER, DEFAULT_SORT).map((p) => p.name)).toEqual(names);
  });

  it('filters by every chosen tag together', () => {
    const filter = { ...NO_FILTER, tags: ['live', 'dub'] };
    expect(visibleProjects(all, '', filter, DEFAULT_SORT).map((p) => p.name)).toEqual([
      'Dub siren',
    ]);
  });

  it('sorts by tempo with 134 for a project without one', () => {
    const sorted = visibleProjects(all, '', NO_FILTER, { field: 'bpm', direction: 'asc' });
    expect(sorted.map((p) => p.name)).toEqual(['Jam', 'P03 idea', 'Dub siren', 'Beat']);
  });

  it('shows, sorts and filters a stored tempo of 0 as 134', () => {
    const zero = project({ name: 'Zero', bpm: 0 });
    expect(rowView(zero, 0).bpm).toBe(134);
    const sorted = visibleProjects([...all, zero], '', NO_FILTER, {
      field: 'bpm',
      direction: 'asc',
    });
    expect(sorted.map((p) => p.name)).toEqual(['Jam', 'P03 idea', 'Dub siren', 'Zero', 'Beat']);
    const filter = { ...NO_FILTER, bpmRange: { min: 130, max: 135 } };
    expect(visibleProjects([zero], '', filter, DEFAULT_SORT)).toEqual([zero]);
  });

  it('shows ten per page and keeps the last page in range', () => {
    const many = Array.from({ length: 23 }, (_, i) => i);
    expect(pageOf(many, 0)).toHaveLength(10);
    expect(pageOf(many, 2)).toEqual([20, 21, 22]);
    expect(pageOf(many, 7)).toEqual([20, 21, 22]);
  });
});

describe('emptyState', () => {
  it.each([
    ['', false, null],
    ['', true, ['Nothing in the Library matches these filters.', 'Clear Filters']],
    ['p03', false, ['Nothing matches “p03” in the Library.', 'Clear Search']],
    [
      'x'.repeat(61),
      true,
      [
        `Nothing matches “${'x'.repeat(60)}…” in the Library with these filters.`,
        'Clear Search and Filters',
      ],
    ],
  ] as const)('for search %j and filters %s', (search, filterOn, want) => {
    const got = emptyState(search, filterOn);
    expect(got && [got.text, got.clear]).toEqual(want);
  });
});

describe('toggleSelection', () => {
  const ids = ['a', 'b', 'c', 'd', 'e'];
  it('selects a shift range from the last toggled row, in the order of choosing', () => {
    let sel = toggleSelection(NO_SELECTION, 'd', false, ids);
    sel = toggleSelection(sel, 'b', true, ids);
    expect(sel.ids).toEqual(['d', 'c', 'b']);
    sel = toggleSelection(sel, 'e', false, ids);
    expect(sel.ids).toEqual(['d', 'c', 'b', 'e']);
  });

  it('clears a shift range when the clicked row was selected', () => {
    let sel = toggleSelection(NO_SELECTION, 'a', false, ids);
    sel = toggleSelection(sel, 'e', true, ids);
    sel = toggleSelection(sel, 'c', false, ids);
    sel = toggleSelection(sel, 'e', true, ids);
    expect(sel.ids).toEqual(['a', 'b']);
  });
});

describe('rows', () => {
  it.each([
    [0, 'Just now'],
    [59_000, 'Just now'],
    [5 * 60_000, '5m ago'],
    [3 * 3_600_000, '3h ago'],
    [50 * 3_600_000, '2d ago'],
  ])('%i ms ago reads %s', (age, text) => {
    expect(relativeTime(1_000_000_000 - age, 1_000_000_000)).toBe(text);
  });

  it.each([
    [
      'valid, with files',
      { sourceDevice: 'S1', modifiedAt: 5 },
      [{ soundId: 1, file: { fileName: 'a', size: 1 } }],
      true,
    ],
    [
      'valid, slot known',
      { sourceDevice: 'S1', modifiedAt: 5, sourceSlot: 'P02' },
      [{ soundId: 1 }],
      true,
    ],
    ['no file, no slot', { sourceDevice: 'S1', modifiedAt: 5 }, [{ soundId: 1 }], false],
    ['no source', { modifiedAt: 5, sourceSlot: 'P02' }, [{ soundId: 1 }], false],
    [
      'older list',
      { sourceDevice: 'S1', modifiedAt: 6, sourceSlot: 'P02' },
      [{ soundId: 1 }],
      false,
    ],
  ])('offers a retry when %s: %s', (_, over, sounds, offered) => {
    const p = project({ ...over, missingSounds: { sounds, soundCount: 3, asOf: 5 } });
    expect(offersRetry(p)).toBe(offered);
  });
});
