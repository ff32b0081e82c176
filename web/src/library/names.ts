// Name rules the pages share with the native library: trimming, folding, numbering a taken name,
// and the platform's file names (kept in platform/fileNames.ts, re-exported here).
import { cutToBytes, utf8Length } from '../platform/fileNames';

export {
  cutToBytes,
  fileNameWithExtension,
  fileStem,
  safeFileChars,
  safeFileName,
  utf8Length,
} from '../platform/fileNames';

// Unicode White_Space (JavaScript's \s lacks U+0085) and U+FEFF.
const WS =
  '\\u0009-\\u000D\\u0020\\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF';
const LEADING = new RegExp(`^[${WS}]+`);
const TRAILING = new RegExp(`[${WS}]+$`);

export function trimName(text: string): string {
  return text.replace(LEADING, '').replace(TRAILING, '');
}

export function trimNameEnd(text: string): string {
  return text.replace(TRAILING, '');
}

/** The form in which names are compared: NFC, then lower case unless case matters. */
export function foldName(name: string, caseInsensitive = true): string {
  const nfc = name.normalize('NFC');
  return caseInsensitive ? nfc.toLowerCase() : nfc;
}

export interface NamingRule {
  pattern: string;
  describe: string;
  caseInsensitive: boolean;
  nfc: boolean;
  lengthUnit?: 'utf16' | 'utf8-bytes';
  maxLength?: number;
  /** Lower case, with the dot. */
  extensions?: string[];
}

type UniqueNaming = Pick<
  NamingRule,
  'caseInsensitive' | 'nfc' | 'lengthUnit' | 'maxLength' | 'extensions'
>;

const MAX_NUMBER = 99_999;

/**
 * The name itself when it fits and is free, else the first free numbered form ("Kick 2",
 * "Kick 2.wav"); nothing when no numbered form fits.
 */
export function uniqueName(
  name: string,
  existing: Iterable<string>,
  naming: UniqueNaming,
): string | undefined {
  const fold = (n: string) =>
    naming.caseInsensitive ? foldName(n, true) : naming.nfc ? n.normalize('NFC') : n;
  const bytes = naming.lengthUnit === 'utf8-bytes';
  const length = (t: string) => (bytes ? utf8Length(t) : t.length);
  const taken = new Set<string>();
  for (const n of existing) taken.add(fold(n));
  const base = naming.nfc ? name.normalize('NFC') : name;
  const max = naming.maxLength;
  if ((max === undefined || length(base) <= max) && !taken.has(fold(base))) return base;

  const lower = base.toLowerCase();
  const ext =
    (naming.extensions ?? []).find((e) => lower.endsWith(e) && e.length < base.length) ?? '';
  const stem = base.slice(0, base.length - ext.length);
  for (let n = 2; n <= MAX_NUMBER; n++) {
    const suffix = ` ${n}${ext}`;
    let cut = stem;
    if (max !== undefined) {
      const room = max - length(suffix);
      if (room < 1) return undefined;
      cut = bytes ? cutToBytes(stem, room) : cutToUnits(stem, room);
    }
    cut = trimNameEnd(cut);
    if (cut === '') return undefined;
    const candidate = cut + suffix;
    if (!taken.has(fold(candidate))) return candidate;
  }
  return undefined;
}

/** The longest prefix of whole characters within `max` UTF-16 units. */
function cutToUnits(text: string, max: number): string {
  let out = '';
  for (const ch of text) {
    if (out.length + ch.length > max) break;
    out += ch;
  }
  return out;
}
