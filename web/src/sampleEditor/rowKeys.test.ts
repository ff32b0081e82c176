// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { rowKeyAction } from './rowKeys';

// Rows shown assigned first: list indices 2, 0, then the unassigned 1.
const order = [2, 0, 1];

describe('arrow keys in the sample table', () => {
  it.each([
    ['ArrowDown', false, 2, { kind: 'select', index: 0 }],
    ['ArrowDown', false, 1, { kind: 'select', index: 2 }],
    ['ArrowUp', false, 2, { kind: 'select', index: 1 }],
    ['ArrowDown', false, null, { kind: 'select', index: 2 }],
    ['ArrowUp', false, null, { kind: 'select', index: 1 }],
    ['ArrowDown', true, 2, { kind: 'move', fromIndex: 2, toIndex: 0 }],
    ['ArrowUp', true, 1, { kind: 'move', fromIndex: 1, toIndex: 0 }],
    ['ArrowUp', true, 2, null],
    ['ArrowDown', true, 1, null],
    ['ArrowDown', true, null, null],
    ['ArrowLeft', false, 2, null],
  ] as const)('%s (Alt %s) from row %s gives %j', (key, alt, selected, expected) => {
    expect(rowKeyAction(key, alt, order, selected)).toEqual(expected);
  });

  it('does nothing in an empty table', () => {
    expect(rowKeyAction('ArrowDown', false, [], null)).toBeNull();
  });
});
