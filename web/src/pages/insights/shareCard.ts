// The share card's image: a QR code to the product page when it can be made in time, the card
// drawn to a PNG, and saving, copying or sharing it. The drawing and the QR maker are passed in
// so the rules run without a browser.
import { errorMessage } from '../../platform/errors';
import { saveExportedFile } from '../../platform/exportSaving';
import { PRODUCT_SITE } from '../../platform/links';
import { log } from '../../platform/log';

export const QR_TIME_LIMIT_MS = 1500;
export const SHARE_URL = PRODUCT_SITE;
export const CLIPBOARD_UNSUPPORTED = 'Clipboard image copy not supported on this platform';

/** The QR code as a data URL, or null when it failed or took longer than the limit. */
export async function qrWithin(
  make: (url: string) => Promise<string>,
  ms = QR_TIME_LIMIT_MS,
  // Called as plain functions: a browser refuses setTimeout called on another object.
  timers: {
    set: (fn: () => void, ms: number) => unknown;
    clear: (handle: unknown) => void;
  } = {
    set: (fn, ms) => setTimeout(fn, ms),
    clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
): Promise<string | null> {
  let timer: unknown;
  const late = new Promise<'late'>((resolve) => {
    timer = timers.set(() => resolve('late'), ms);
  });
  try {
    const made = await Promise.race([make(SHARE_URL), late]);
    if (made === 'late') {
      log('warn', `[ShareModal] QR generation exceeded ${ms}ms, falling back to no-QR export`);
      return null;
    }
    return made;
  } catch (e) {
    log('warn', `[ShareModal] QR generation failed: ${errorMessage(e)}`);
    return null;
  } finally {
    timers.clear(timer);
  }
}

export function dataUrlBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(',');
  if (!dataUrl.startsWith('data:image/png;base64,') || comma < 0)
    throw new Error('The card did not render to a PNG image.');
  const bin = atob(dataUrl.slice(comma + 1));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function cardFileName(key: string): string {
  return `kestrin-${key.replace(/[^a-z0-9-]/gi, '') || 'card'}.png`;
}

export function saveCardPng(bytes: Uint8Array, key: string) {
  return saveExportedFile(bytes, cardFileName(key), {
    kind: 'insights-card',
    title: 'Save Card',
    filters: [{ name: 'PNG Image', extensions: ['png'] }],
  });
}

export interface ClipboardLike {
  write?: (items: ClipboardItem[]) => Promise<void>;
  writeText?: (text: string) => Promise<void>;
}

/**
 * Copies the image where the platform can; otherwise copies the caption as text and says the
 * image could not be copied.
 */
export async function copyCard(
  bytes: Uint8Array,
  caption: string,
  clipboard: ClipboardLike | undefined,
  Item: typeof ClipboardItem | undefined = globalThis.ClipboardItem,
): Promise<{ copied: 'image' | 'text' | 'nothing'; notice?: string }> {
  if (clipboard?.write && Item) {
    try {
      await clipboard.write([
        new Item({ 'image/png': new Blob([new Uint8Array(bytes)], { type: 'image/png' }) }),
      ]);
      return { copied: 'image' };
    } catch (e) {
      log('warn', `[ShareModal] Image copy failed: ${errorMessage(e)}`);
    }
  }
  if (clipboard?.writeText) {
    try {
      await clipboard.writeText(caption);
      return { copied: 'text', notice: CLIPBOARD_UNSUPPORTED };
    } catch (e) {
      log('warn', `[ShareModal] Text copy failed: ${errorMessage(e)}`);
    }
  }
  return { copied: 'nothing', notice: CLIPBOARD_UNSUPPORTED };
}
