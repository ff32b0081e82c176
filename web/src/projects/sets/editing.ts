// The edits the Project Sets page makes to a set's members, as plain list changes.
import { cleanProjectIds, MAX_SET_PROJECTS } from './records';

export const SET_FULL = `Set is full (${MAX_SET_PROJECTS} projects)`;

/** The members after adding `more` at the end; ids already there stay where they are. */
export function addMembers(ids: readonly string[], more: readonly string[]): string[] {
  return cleanProjectIds([...ids, ...more]);
}

/** Swaps a member with its neighbour above (-1) or below (+1); at an end nothing moves. */
export function moveMember(ids: readonly string[], index: number, by: -1 | 1): string[] {
  const to = index + by;
  if (index < 0 || index >= ids.length || to < 0 || to >= ids.length) return [...ids];
  const out = [...ids];
  [out[index], out[to]] = [out[to], out[index]];
  return out;
}

export function removeMember(ids: readonly string[], index: number): string[] {
  return ids.filter((_, i) => i !== index);
}

export const isFull = (ids: readonly string[]) => ids.length >= MAX_SET_PROJECTS;
