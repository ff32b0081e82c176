// The Sample Editor's own reader of OP-1 drum kits: one editor entry per slice. Unlike the
// codecs it throws (the editor shows the message), and it reads slices from the kit's own
// slice chunk, its description, or its markers, whichever the file holds.
import {
  bufferFromAsset,
  chunks,
  fourCC,
  readCommTolerant,
  readMarkersTolerant,
  type AiffMarker,
  type PcmBuffer,
} from '../audio';
import { log } from '../platform/log';
import { isRecord, messageOf } from './patch';

const SLOTS = 24;

export interface EditorKitRecord {
  format: 'aiff';
  sampleRate: number;
  bitDepth: number;
  channels: number;
  duration: number;
  fileSize: number;
  midiNote: number;
  hasLoopData: false;
  loopStart: 0;
  loopEnd: 0;
}

export interface EditorKitSlice {
  slot: number;
  /** Frames into the kit's audio. */
  start: number;
  end: number;
  duration: number;
  name: string;
  audio: PcmBuffer;
  record: EditorKitRecord;
}

export interface EditorDrumKit {
  name: string;
  slices: EditorKitSlice[];
  totalDuration: number;
  sampleRate: number;
  channels: number;
  bitDepth: number;
}

interface RawSlice {
  slot: number;
  start: number;
  end: number;
  name: string;
}

const DRUM_NAMES = [
  'kick',
  'kick alt',
  'snare',
  'snare alt',
  'rim',
  'hand clap',
  'tambourine',
  'shaker',
  'closed hi-hat',
  'clave',
  'open hi-hat',
  'cabasa',
  'low tom',
  'ride cymbal',
  'mid-tom',
  'crash cymbal',
  'hi-tom',
  'cowbell',
  'triangle',
  'low tom alt',
  'low conga',
  'wood stick',
  'hi-conga',
  'guiro',
];

/** A marker's slot: a number 0..23 in its name, its id, or the drum it names; else nothing. */
export function drumSlotFromMarker(id: number, name: string): number | undefined {
  for (const m of name.matchAll(/\d+/g)) {
    const n = Number(m[0]);
    if (n >= 0 && n < SLOTS) return n;
  }
  if (Number.isInteger(id) && id >= 0 && id < SLOTS) return id;
  const lower = name.toLowerCase().replace(/clave alt/g, 'wood stick');
  const found = DRUM_NAMES.filter((d) => lower.includes(d));
  // "kick alt" holds "kick": the longer name is the one meant.
  const best = found.find((d) => !found.some((o) => o !== d && o.includes(d)));
  return best === undefined ? undefined : DRUM_NAMES.indexOf(best);
}

/** The description's text: from the first "{", control characters gone, to the closing brace. */
function descriptionText(bytes: Uint8Array): string {
  // eslint-disable-next-line no-control-regex
  const text = new TextDecoder().decode(bytes).replace(/[\u0000-\u001f]/g, '');
  const from = text.indexOf('{');
  const body = (from < 0 ? '' : text.slice(from)).trim();
  let depth = 0;
  for (let i = 0; i < body.length; i++) {
    if (body[i] === '{') depth++;
    else if (body[i] === '}' && --depth === 0) return body.slice(0, i + 1);
  }
  return body;
}

const isNumberList = (v: unknown): v is number[] => Array.isArray(v);

function descriptionSlices(d: Record<string, unknown>, fileName: string): RawSlice[] {
  if (d.type !== 'drum' || d.drum_version === undefined) return [];
  if (!isNumberList(d.start) || !isNumberList(d.end)) return [];
  const out: RawSlice[] = [];
  const seen = new Set<string>();
  const n = Math.min(SLOTS, d.start.length, d.end.length);
  for (let i = 0; i < n; i++) {
    const start = Number(d.start[i]);
    const end = Number(d.end[i]);
    if (!(end > start)) continue;
    const key = `${start}-${end}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ slot: i, start, end, name: `${fileName} sample ${i + 1}` });
  }
  return out;
}

function sliceChunk(b: Uint8Array, body: number, end: number, fileName: string): RawSlice[] {
  const out: RawSlice[] = [];
  if (body + 2 > end) return out;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const count = view.getUint16(body, false);
  let at = body + 2;
  for (let i = 0; i < count && at + 10 <= end; i++) {
    const slot = b[at];
    const start = view.getUint32(at + 1, false);
    const stop = view.getUint32(at + 5, false);
    const nameLength = b[at + 9];
    if (at + 10 + nameLength > end) break;
    const name = String.fromCharCode(...b.subarray(at + 10, at + 10 + nameLength));
    out.push({ slot, start, end: stop, name: name || `${fileName} sample ${i + 1}` });
    at += 10 + nameLength;
  }
  return out;
}

function markerSlices(markers: AiffMarker[], frames: number): RawSlice[] {
  const placed: RawSlice[] = [];
  markers.forEach((m, i) => {
    const slot = drumSlotFromMarker(m.id, m.name) ?? i;
    if (slot < 0 || slot >= SLOTS) return;
    placed.push({ slot, start: m.position, end: 0, name: m.name });
  });
  placed.sort((a, b) => a.start - b.start);
  placed.forEach((s, i) => (s.end = placed[i + 1]?.start ?? frames));
  return placed;
}

function read(bytes: Uint8Array, fileName: string): EditorDrumKit {
  const b = bytes;
  if (fourCC(b, 0) !== 'FORM') throw new Error('Invalid AIFF file: missing FORM header');
  const type = fourCC(b, 8);
  if (type !== 'AIFF' && type !== 'AIFC')
    throw new Error(`Invalid AIFF file: expected AIFF or AIFC format identifier, got "${type}"`);
  let channels = 2;
  let frames = 0;
  let bits = 16;
  let rate = 44100;
  let little = false;
  let sound: { start: number; bytes: number } | undefined;
  let slices: RawSlice[] = [];
  let markers: AiffMarker[] = [];
  for (const c of chunks(b, { bigEndian: true, needBody: true })) {
    const end = Math.min(c.body + c.size, b.length);
    if (c.id === 'COMM') {
      const comm = readCommTolerant(b, c.body, c.size, type === 'AIFC');
      channels = comm.channels;
      frames = comm.numSampleFrames;
      bits = comm.bitDepth;
      rate = comm.sampleRate;
      little = comm.isLittleEndian;
    } else if (c.id === 'SSND' && c.body + 8 <= end) {
      const offset = new DataView(b.buffer, b.byteOffset).getUint32(c.body, false);
      const start = Math.min(c.body + 8 + offset, end);
      sound = { start, bytes: end - start };
    } else if (c.id === 'OP1D' || c.id === 'OP1F') {
      slices = sliceChunk(b, c.body, end, fileName);
    } else if (c.id === 'APPL' && slices.length === 0 && fourCC(b, c.body) === 'op-1') {
      try {
        const d: unknown = JSON.parse(descriptionText(b.subarray(c.body + 4, end)));
        if (isRecord(d)) slices = descriptionSlices(d, fileName);
      } catch (e) {
        log('warn', `Failed to parse APPL chunk: ${messageOf(e)}`);
      }
    } else if (c.id === 'MARK') markers = readMarkersTolerant(b, c.body, c.size);
  }
  if (slices.length === 0) slices = markerSlices(markers, frames);
  if (slices.length === 0) throw new Error('No sample metadata found in OP-1 drum preset file');
  const bytesPerSample = Math.ceil(bits / 8);
  const frameBytes = Math.max(1, channels) * bytesPerSample;
  const dataBytes = sound?.bytes ?? 0;
  // Kits store positions in OP-1 units, far beyond the frame count; those are byte offsets.
  const units = frames > 0 && (slices[0].start > 10 * frames || slices[0].end > 10 * frames);
  const largestEnd = Math.max(...slices.map((s) => s.end));
  const scale = units && largestEnd > dataBytes ? dataBytes / largestEnd : 1;
  const even = (v: number) => Math.ceil((v * scale) / 2) * 2;
  const byteRange = (s: RawSlice) =>
    units ? [even(s.start), even(s.end)] : [s.start * frameBytes, s.end * frameBytes];
  const out: EditorKitSlice[] = [];
  for (const s of slices) {
    const [from, to] = byteRange(s);
    if (s.slot < 0 || s.slot >= SLOTS || !(to > from) || !sound || to > dataBytes) continue;
    const count = Math.floor((to - from) / frameBytes);
    if (count <= 0) continue;
    const data = Array.from({ length: channels }, () => new Float32Array(count));
    const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const base = sound.start + from;
    for (let f = 0; f < count; f++)
      for (let ch = 0; ch < channels; ch++) {
        const at = base + (f * channels + ch) * bytesPerSample;
        if (bits === 16) data[ch][f] = view.getInt16(at, little) / 32768;
        else if (bits === 24)
          data[ch][f] = (((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8)) >> 8) / 8388608;
      }
    const duration = count / rate;
    out.push({
      slot: s.slot,
      start: from / frameBytes,
      end: from / frameBytes + count,
      duration,
      name: s.name,
      audio: bufferFromAsset({ sampleRate: rate, frameCount: count, channels: data }),
      record: {
        format: 'aiff',
        sampleRate: rate,
        bitDepth: bits,
        channels,
        duration,
        fileSize: to - from,
        midiNote: 60 + s.slot,
        hasLoopData: false,
        loopStart: 0,
        loopEnd: 0,
      },
    });
  }
  return {
    name: fileName.replace(/\.aiff?$/i, ''),
    slices: out,
    totalDuration: frames > 0 && rate > 0 ? frames / rate : 0,
    sampleRate: rate,
    channels,
    bitDepth: bits,
  };
}

/** The kit's slices as editor entries; throws "Failed to parse OP-1 drum preset: …". */
export async function readOp1DrumKitForEditor(
  bytes: Uint8Array,
  fileName: string,
): Promise<EditorDrumKit> {
  try {
    return read(bytes, fileName);
  } catch (e) {
    log('error', `Error parsing OP-1 drum preset: ${messageOf(e)}`);
    throw new Error(`Failed to parse OP-1 drum preset: ${messageOf(e)}`, { cause: e });
  }
}

/** Whether the editor should open the file as a kit rather than as one sample. */
export function isOp1DrumKit(bytes: Uint8Array): boolean {
  const b = bytes;
  const type = fourCC(b, 8);
  if (fourCC(b, 0) !== 'FORM' || (type !== 'AIFF' && type !== 'AIFC')) return false;
  for (const c of chunks(b, { bigEndian: true, needBody: true })) {
    if (c.id === 'OP1D' || c.id === 'OP1F') return true;
    if (c.id !== 'APPL' || fourCC(b, c.body) !== 'op-1') continue;
    try {
      const end = Math.min(c.body + c.size, b.length);
      const d: unknown = JSON.parse(descriptionText(b.subarray(c.body + 4, end)));
      if (!isRecord(d) || d.type !== 'drum' || d.drum_version === undefined) continue;
      if (!isNumberList(d.start) || !isNumberList(d.end)) return true;
      const n = Math.min(SLOTS, d.start.length, d.end.length);
      for (let i = 0; i < n; i++) if (Number(d.end[i]) > Number(d.start[i])) return true;
    } catch {
      // A damaged description is not a kit.
    }
  }
  return false;
}
