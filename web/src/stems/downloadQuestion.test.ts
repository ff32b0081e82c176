// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { downloadQuestion, networkKind } from './downloadQuestion';

describe('the question before a pack download', () => {
  it.each([
    [{ type: 'wifi' }, 'wifi'],
    [{ type: 'ethernet' }, 'wifi'],
    [{ type: 'cellular' }, 'mobile'],
    [{ type: 'wimax' }, 'mobile'],
    [{ type: 'wifi', saveData: true }, 'mobile'],
    [{ type: 'bluetooth' }, 'unknown'],
    [undefined, 'unknown'],
  ])('%j is %s', (connection, kind) => {
    expect(networkKind(connection)).toBe(kind);
  });

  const mobile =
    "You're on mobile data. The splitter pack is 84MB, so I'd connect to Wi-Fi first. It only downloads once.";
  const unknown =
    "The splitter pack is 84MB and only downloads once. If you're on mobile data, I'd connect to Wi-Fi first.";
  it.each([
    [false, 'mobile', false, null],
    [true, 'wifi', false, null],
    [true, 'mobile', false, mobile],
    [true, 'mobile', true, mobile],
    [true, 'unknown', false, unknown],
    [true, 'unknown', true, null],
  ] as const)('phone %s on %s, confirmed before %s', (phone, network, confirmed, text) => {
    expect(
      downloadQuestion({
        mobilePlatform: phone,
        network,
        confirmedBefore: confirmed,
        sizeText: '84MB',
      }),
    ).toBe(text);
  });
});
