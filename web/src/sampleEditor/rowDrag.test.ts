// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { acceptsDrop, droppedRowIndex, ROW_DRAG_TYPE } from './rowDrag';

const files = [{ id: 'a1' }, { id: 'b2' }];
const drop = (types: string[], data = '') => ({ types, getData: () => data });

describe('sample rows dropped on keys and pads', () => {
  it.each([
    [drop([ROW_DRAG_TYPE], 'b2'), 1],
    [drop([ROW_DRAG_TYPE], 'gone'), null],
    [drop([ROW_DRAG_TYPE], ''), null],
    [drop([ROW_DRAG_TYPE], 'b2'.repeat(200)), null],
    [drop(['Files'], 'b2'), null],
    [drop(['text/plain'], 'a1'), null],
  ])('%# names the row only when it is one of the list', (d, expected) => {
    expect(droppedRowIndex(d, files)).toBe(expected);
  });

  it('accepts rows and files, nothing else', () => {
    expect(acceptsDrop(drop([ROW_DRAG_TYPE]))).toBe(true);
    expect(acceptsDrop(drop(['Files']))).toBe(true);
    expect(acceptsDrop(drop(['text/plain', 'text/uri-list']))).toBe(false);
  });
});
