// @vitest-environment node
// The share card's rules: the QR time limit, the PNG bytes and the clipboard fallback.
import { sessionLog } from '../../platform/log';
import { CLIPBOARD_UNSUPPORTED, copyCard, dataUrlBytes, qrWithin } from './shareCard';

describe('the share card', () => {
  it('falls back to no QR code when making one takes longer than the limit', async () => {
    let fire: () => void = () => {};
    const timers = {
      set: ((fn: () => void) => {
        fire = fn;
        return 1;
      }) as (fn: () => void, ms: number) => unknown,
      clear: () => {},
    };
    const slow = qrWithin(() => new Promise<string>(() => {}), 1500, timers);
    fire();
    expect(await slow).toBeNull();
    expect(
      sessionLog
        .entries()
        .some((l) =>
          l.message.includes(
            '[ShareModal] QR generation exceeded 1500ms, falling back to no-QR export',
          ),
        ),
    ).toBe(true);
    expect(await qrWithin(async () => 'data:image/png;base64,AA==', 1500, timers)).toBe(
      'data:image/png;base64,AA==',
    );
    expect(await qrWithin(async () => Promise.reject(new Error('x')), 1500, timers)).toBeNull();
  });

  it('calls the real timers as plain functions, as a browser demands', async () => {
    const real = globalThis.setTimeout;
    const strict = function (this: unknown, fn: () => void, ms: number) {
      if (this !== undefined && this !== globalThis) throw new TypeError('Illegal invocation');
      return real(fn, ms);
    };
    vi.stubGlobal('setTimeout', strict);
    try {
      expect(await qrWithin(async () => 'data:image/png;base64,AA==')).toBe(
        'data:image/png;base64,AA==',
      );
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('takes PNG bytes from a data URL and refuses anything else', () => {
    expect(dataUrlBytes('data:image/png;base64,iVBO')).toEqual(new Uint8Array([0x89, 0x50, 0x4e]));
    expect(() => dataUrlBytes('data:image/svg+xml;base64,AA==')).toThrow();
  });

  it.each([
    [
      'an image clipboard',
      { write: async () => {}, writeText: async () => {} },
      true,
      'image',
      undefined,
    ],
    ['a text-only clipboard', { writeText: async () => {} }, true, 'text', CLIPBOARD_UNSUPPORTED],
    [
      'a refusing image clipboard',
      { write: async () => Promise.reject(new Error('no')), writeText: async () => {} },
      true,
      'text',
      CLIPBOARD_UNSUPPORTED,
    ],
    ['no clipboard', undefined, false, 'nothing', CLIPBOARD_UNSUPPORTED],
  ])('copies with %s', async (_, clipboard, hasItem, copied, notice) => {
    const Item = hasItem
      ? (class {
          constructor(readonly items: unknown) {}
        } as unknown as typeof ClipboardItem)
      : undefined;
    expect(await copyCard(new Uint8Array([1]), 'caption', clipboard, Item)).toEqual({
      copied,
      ...(notice ? { notice } : {}),
    });
  });
});
