// Sample names the samplers can show: plain printable ASCII. Letters with marks keep their base
// letter, a few letters and punctuation marks are spelled out, everything else is dropped.

const SPELLED: Record<string, string> = {
  ß: 'ss',
  ẞ: 'SS',
  æ: 'ae',
  Æ: 'AE',
  œ: 'oe',
  Œ: 'OE',
  ø: 'o',
  Ø: 'O',
  đ: 'd',
  Đ: 'D',
  ł: 'l',
  Ł: 'L',
  þ: 'th',
  Þ: 'TH',
  ð: 'd',
  Ð: 'D',
  ı: 'i',
};
const SINGLE_QUOTES = new Set([
  '\u2018',
  '\u2019',
  '\u201a',
  '\u201b',
  '\u2032',
  '\u2039',
  '\u203a',
]);
const DOUBLE_QUOTES = new Set([
  '\u201c',
  '\u201d',
  '\u201e',
  '\u201f',
  '\u2033',
  '\u00ab',
  '\u00bb',
]);
const DASHES = new Set(['\u2010', '\u2011', '\u2012', '\u2013', '\u2014', '\u2015', '\u2212']);

function asAscii(ch: string): string | undefined {
  if (SPELLED[ch] !== undefined) return SPELLED[ch];
  if (SINGLE_QUOTES.has(ch)) return "'";
  if (DOUBLE_QUOTES.has(ch)) return '"';
  if (DASHES.has(ch)) return '-';
  if (/\s/u.test(ch)) return ' ';
  const code = ch.codePointAt(0)!;
  return code >= 0x20 && code <= 0x7e ? ch : undefined;
}

/** The name in printable ASCII, trimmed; a dropped character never leaves a doubled blank. */
export function sanitiseSampleName(text: string): string {
  const plain = text.normalize('NFKD').replace(/\p{M}/gu, '');
  let out = '';
  let droppedSinceLast = false;
  for (const ch of plain) {
    const ascii = asAscii(ch);
    if (ascii === undefined) {
      droppedSinceLast = true;
      continue;
    }
    if (ascii === ' ' && droppedSinceLast && out.endsWith(' ')) continue;
    out += ascii;
    droppedSinceLast = false;
  }
  return out.trim();
}

/** Sanitised and cut to `length` characters (trimmed at the end); the fallback when empty. */
export function sampleNameWithin(text: string, length: number, fallback: string): string {
  const cut = sanitiseSampleName(text).slice(0, length).trimEnd();
  return cut === '' ? fallback : cut;
}
