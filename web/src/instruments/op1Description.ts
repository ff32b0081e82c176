// The OP-1 description: JSON in an `APPL` chunk signed "op-1". Its positions are in units of
// 2147483646 / (44100 × L) per frame, L being 20 s for stereo (Field) audio and 12 s for mono.
import { chunks, fourCC, type ApplChunk } from '../audio';
import { isRecord } from './patch';

export const OP1_SIGNATURE = 'op-1';
const FULL_SCALE = 2_147_483_646;
export const OP1_RATE = 44_100;

export const op1UnitsPerFrame = (channels: number): number =>
  FULL_SCALE / (OP1_RATE * (channels >= 2 ? 20 : 12));

/** The balanced `{…}` from the first brace, honouring strings and escapes; nothing if unclosed. */
function balancedObject(text: string): string | undefined {
  const from = text.indexOf('{');
  if (from < 0) return undefined;
  let depth = 0;
  let inString = false;
  let escaped = false;
  for (let i = from; i < text.length; i++) {
    const ch = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (ch === '\\') escaped = true;
      else if (ch === '"') inString = false;
    } else if (ch === '"') inString = true;
    else if (ch === '{') depth++;
    else if (ch === '}' && --depth === 0) return text.slice(from, i + 1);
  }
  return undefined;
}

/** The OP-1 JSON of an AIFF's application chunks, or nothing. */
export function readOp1Description(
  appl: readonly ApplChunk[],
): Record<string, unknown> | undefined {
  for (const a of appl) {
    if (a.signature !== OP1_SIGNATURE) continue;
    const body = balancedObject(new TextDecoder().decode(a.bytes));
    if (body === undefined) return undefined;
    try {
      // eslint-disable-next-line no-control-regex
      const value: unknown = JSON.parse(body.replace(/[\u0000-\u001f]/g, ''));
      return isRecord(value) ? value : undefined;
    } catch {
      return undefined;
    }
  }
  return undefined;
}

/** The `APPL` chunks of an AIFF without decoding its audio (for sniffing). */
export function applChunksOf(b: Uint8Array): ApplChunk[] {
  if (fourCC(b, 0) !== 'FORM') return [];
  const out: ApplChunk[] = [];
  for (const c of chunks(b, { bigEndian: true })) {
    if (c.id !== 'APPL' || c.size < 4) continue;
    const end = Math.min(c.body + c.size, b.length);
    if (c.body + 4 > end) continue;
    out.push({ signature: fourCC(b, c.body), bytes: b.subarray(c.body + 4, end) });
  }
  return out;
}

export const op1DescriptionOf = (b: Uint8Array): Record<string, unknown> | undefined =>
  readOp1Description(applChunksOf(b));
