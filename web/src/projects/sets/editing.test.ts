// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { addMembers, moveMember, removeMember } from './editing';

describe('editing a set', () => {
  it.each([
    ['adds at the end', ['a'], ['b', 'c'], ['a', 'b', 'c']],
    ['keeps a project added twice once', ['a', 'b'], ['a'], ['a', 'b']],
    [
      'stops at nine',
      ['1', '2', '3', '4', '5', '6', '7', '8'],
      ['9', '10'],
      ['1', '2', '3', '4', '5', '6', '7', '8', '9'],
    ],
  ])('%s', (_case, ids, more, expected) => {
    expect(addMembers(ids, more)).toEqual(expected);
  });

  it.each([
    [1, -1, ['b', 'a', 'c']],
    [1, 1, ['a', 'c', 'b']],
    [0, -1, ['a', 'b', 'c']],
    [2, 1, ['a', 'b', 'c']],
  ] as const)('moves member %i by %i', (index, by, expected) => {
    expect(moveMember(['a', 'b', 'c'], index, by)).toEqual(expected);
  });

  it('removes one member by its place', () => {
    expect(removeMember(['a', 'b', 'a2'], 1)).toEqual(['a', 'a2']);
  });
});
