// The archive written over a project folder to clear it: the live state and 48 empty pads, built
// byte for byte because the device reads exactly this layout (sizes unpadded, no ustar magic).
const BLOCK = 512;
const GROUPS = ['a', 'b', 'c', 'd'] as const;
const LIVE_BYTES = 48;
const PAD_BYTES = 29;

function emptyPad(): Uint8Array {
  const pad = new Uint8Array(PAD_BYTES);
  pad[16] = 54;
  pad[20] = 255;
  pad[25] = 60;
  return pad;
}

function writeAscii(into: Uint8Array, offset: number, text: string) {
  for (let i = 0; i < text.length; i++) into[offset + i] = text.charCodeAt(i);
}

function header(name: string, size: number): Uint8Array {
  const h = new Uint8Array(BLOCK);
  const nameBytes = new TextEncoder().encode(name).slice(0, 100);
  h.set(nameBytes, 0);
  writeAscii(h, 100, '0000644');
  if (size > 0) writeAscii(h, 124, size.toString(8));
  h[156] = '0'.charCodeAt(0);
  let sum = 0;
  for (let i = 0; i < BLOCK; i++) sum += i >= 148 && i < 156 ? 32 : h[i];
  const digits = sum.toString(8);
  writeAscii(h, 148, digits);
  h[148 + digits.length] = 0;
  for (let i = 148 + digits.length + 1; i < 156; i++) h[i] = 32;
  return h;
}

export function emptyProjectEntries(): { name: string; data: Uint8Array }[] {
  const entries: { name: string; data: Uint8Array }[] = [
    { name: 'live', data: new Uint8Array(LIVE_BYTES) },
  ];
  for (const group of GROUPS)
    for (let n = 1; n <= 12; n++)
      entries.push({ name: `pads/${group}/p${String(n).padStart(2, '0')}`, data: emptyPad() });
  return entries;
}

export const PADS_PER_PROJECT = 48;

export function emptyProjectArchive(): Uint8Array {
  const entries = emptyProjectEntries();
  const padded = (n: number) => Math.ceil(n / BLOCK) * BLOCK;
  const total = entries.reduce((n, e) => n + BLOCK + padded(e.data.length), 2 * BLOCK);
  const out = new Uint8Array(total);
  let at = 0;
  for (const e of entries) {
    out.set(header(e.name, e.data.length), at);
    out.set(e.data, at + BLOCK);
    at += BLOCK + padded(e.data.length);
  }
  return out;
}
