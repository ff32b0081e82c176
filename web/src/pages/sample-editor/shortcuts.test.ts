import { afterEach, describe, expect, it } from 'vitest';
import { editorKey, openPickerRefusal } from './shortcuts';

const press = (init: KeyboardEventInit, target: Element = document.body) => {
  const e = new KeyboardEvent('keydown', { ...init, bubbles: true });
  Object.defineProperty(e, 'target', { value: target });
  return editorKey(e);
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the history keys', () => {
  it.each([
    [{ key: 'z', ctrlKey: true }, 'undo'],
    [{ key: 'z', metaKey: true }, 'undo'],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, 'redo'],
    [{ key: 'y', ctrlKey: true }, 'redo'],
    [{ key: 'z' }, undefined],
    [{ key: 'z', ctrlKey: true, altKey: true }, undefined],
    [{ key: 'o', ctrlKey: true }, 'open'],
    [{ key: 'O', metaKey: true }, 'open'],
    [{ key: 'o' }, undefined],
    [{ key: 's', ctrlKey: true }, 'save'],
    [{ key: 'S', metaKey: true }, 'save'],
    [{ key: 'e', ctrlKey: true }, 'send'],
    [{ key: 'e', ctrlKey: true, shiftKey: true }, undefined],
    [{ key: 'e' }, undefined],
  ] as const)('reads %o as %s', (init, action) => {
    expect(press(init)).toBe(action);
  });

  it('is ignored while typing and in a modal that does not allow it', () => {
    const input = document.createElement('input');
    document.body.append(input);
    expect(press({ key: 'z', ctrlKey: true }, input)).toBeUndefined();
    const check = Object.assign(document.createElement('input'), { type: 'checkbox' });
    expect(press({ key: 'z', ctrlKey: true }, check)).toBe('undo');
    const modal = document.createElement('div');
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    document.body.append(modal);
    expect(press({ key: 'z', ctrlKey: true })).toBeUndefined();
    expect(press({ key: 'o', ctrlKey: true })).toBeUndefined();
    modal.setAttribute('data-allow-shortcuts', 'save undo');
    expect(press({ key: 'z', ctrlKey: true })).toBe('undo');
    expect(press({ key: 'o', ctrlKey: true })).toBeUndefined();
    expect(press({ key: 's', ctrlKey: true })).toBe('save');
    expect(press({ key: 'e', ctrlKey: true })).toBeUndefined();
    modal.setAttribute('data-allow-shortcuts', 'open');
    expect(press({ key: 'o', ctrlKey: true })).toBe('open');
    expect(press({ key: 'z', ctrlKey: true })).toBeUndefined();
  });
});

describe('the open key', () => {
  it.each([
    ['single', true, 'Not Available', 'File picker is only available in Multisample and Kit modes'],
    [
      'pitched',
      true,
      'Not Available',
      'File picker is only available in Multisample and Kit modes',
    ],
    ['multisample', false, 'Sample Limit Reached', 'Maximum 24 samples allowed'],
    ['kit', false, 'Sample Limit Reached', 'Maximum 12 samples allowed'],
  ] as const)('in %s (room: %s) says %s', (mode, canAdd, title, message) => {
    expect(openPickerRefusal(mode, canAdd)).toEqual({ title, message });
  });

  it('lets the picker open in a list mode with room', () => {
    expect(openPickerRefusal('multisample', true)).toBeUndefined();
    expect(openPickerRefusal('kit', true)).toBeUndefined();
  });
});
