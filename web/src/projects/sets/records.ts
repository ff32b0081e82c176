// A project set: up to nine library projects in the order they load onto slots P01 to P09.

export const MAX_SET_PROJECTS = 9;

export interface ProjectSet {
  id: string;
  name: string;
  /** Library project ids in slot order; ids of projects since removed stay and show as missing. */
  projectIds: string[];
  createdAt: number;
  modifiedAt: number;
  description?: string;
}

export type SetChanges = Partial<Pick<ProjectSet, 'name' | 'projectIds' | 'description'>>;

/**
 * The ids a set keeps: trimmed, non-empty, each once, the first nine. Anything that is not a
 * string is dropped, so a hostile or stale caller cannot store a non-id.
 */
export function cleanProjectIds(ids: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const raw of ids) {
    if (typeof raw !== 'string') continue;
    const id = raw.trim();
    if (id === '' || out.includes(id)) continue;
    out.push(id);
    if (out.length === MAX_SET_PROJECTS) break;
  }
  return out;
}

/** Newest change first. */
export function sortSets<T extends Pick<ProjectSet, 'modifiedAt'>>(sets: readonly T[]): T[] {
  return [...sets].sort((a, b) => b.modifiedAt - a.modifiedAt);
}

/** The slot a set member loads into: position 0 is "P01". */
export const setSlot = (index: number): string => `P${String(index + 1).padStart(2, '0')}`;
