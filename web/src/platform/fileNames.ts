// File names that are safe on the common desktop file systems.
// Control characters (C0, DEL and C1) are exactly what this pattern replaces.
// eslint-disable-next-line no-control-regex
const UNSAFE = /[<>:"/\\|?*\u0000-\u001f\u007f-\u009f]/g;
const RESERVED = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\.|$)/i;

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The longest prefix of whole characters within `max` UTF-8 bytes. */
export function cutToBytes(text: string, max: number): string {
  let out = '';
  let used = 0;
  for (const ch of text) {
    const n = utf8Length(ch);
    if (used + n > max) break;
    out += ch;
    used += n;
  }
  return out;
}

export function safeFileChars(name: string): string {
  let s = name.replace(UNSAFE, '_').replace(/[. ]+$/, '');
  if (s === '' || s.startsWith('.')) s = `_${s}`;
  return s;
}

export function safeFileName(name: string): string {
  let s = name.replace(/\s+/g, ' ').replace(/^[\s.]+/, '');
  s = cutToBytes(s, 200);
  if (s === '') return '';
  s = safeFileChars(s);
  const m = RESERVED.exec(s);
  if (m) s = `${m[1]}_${s.slice(m[1].length)}`;
  return s;
}

/** A file base name: without a final ".wav" or ".zip", else the fallback's, else "file". */
export function fileStem(name: string, fallback = ''): string {
  const stem = safeFileName(name.normalize('NFC').replace(/\.(wav|zip)$/i, ''));
  if (stem) return stem;
  return safeFileName(fallback.normalize('NFC')) || 'file';
}

export function fileNameWithExtension(name: string, fallback = ''): string {
  const n = name.trim().normalize('NFC');
  const m = /^(.*)(\.[A-Za-z0-9]{1,10})$/.exec(n);
  const [stem, ext] = m ? [m[1], m[2]] : [n, ''];
  const safe = safeFileName(stem) || safeFileName(fallback.normalize('NFC')) || 'file';
  return safe + ext;
}
