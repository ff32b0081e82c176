// Sampler project archives for tests, written byte by byte from the archive layout and never
// through the production tar or project code, so a fault there cannot hide in the fixture.
// Headers look like the ones a device or GNU tar writes (ustar magic, owner, time, padded
// octal fields) so a round trip that rebuilds a header instead of keeping it shows.

export interface FixtureEntry {
  name: string;
  data?: Uint8Array;
  /** "0" (file, the default) or "5" (directory); any other character is written as given. */
  type?: string;
  /** The header's modification time; entries differ by it so kept headers can be told apart. */
  mtime?: number;
}

const ascii = (target: Uint8Array, offset: number, text: string) => {
  for (let i = 0; i < text.length; i++) target[offset + i] = text.charCodeAt(i);
};

const octal = (value: number, width: number) => value.toString(8).padStart(width - 1, '0');

export function fixtureHeader(entry: FixtureEntry): Uint8Array {
  const header = new Uint8Array(512);
  const type = entry.type ?? '0';
  const size = type === '5' ? 0 : (entry.data?.length ?? 0);
  header.set(new TextEncoder().encode(entry.name).subarray(0, 100), 0);
  ascii(header, 100, octal(type === '5' ? 0o755 : 0o644, 8));
  ascii(header, 108, octal(1000, 8));
  ascii(header, 116, octal(1000, 8));
  ascii(header, 124, octal(size, 12));
  ascii(header, 136, octal(entry.mtime ?? 1_700_000_000, 12));
  header[156] = type.charCodeAt(0);
  ascii(header, 257, 'ustar  ');
  ascii(header, 265, 'ep');
  ascii(header, 297, 'ep');
  header.fill(0x20, 148, 156);
  const sum = header.reduce((a, b) => a + b, 0);
  ascii(header, 148, octal(sum, 7));
  header[154] = 0;
  header[155] = 0x20;
  return header;
}

/** The archive: each header, its data padded to 512 bytes, then `endBlocks` zero blocks. */
export function buildArchive(entries: FixtureEntry[], endBlocks = 2): Uint8Array {
  const dataOf = (e: FixtureEntry) =>
    e.type === '5' ? new Uint8Array(0) : (e.data ?? new Uint8Array(0));
  const blocks = (n: number) => Math.ceil(n / 512) * 512;
  const size = entries.reduce((n, e) => n + 512 + blocks(dataOf(e).length), 512 * endBlocks);
  const out = new Uint8Array(size);
  let at = 0;
  for (const entry of entries) {
    out.set(fixtureHeader(entry), at);
    out.set(dataOf(entry), at + 512);
    at += 512 + blocks(dataOf(entry).length);
  }
  return out;
}

function le(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

export interface PadFields {
  soundId?: number;
  startOffset?: number;
  endOffset?: number;
  bpm?: number;
  volume?: number;
  pitchFine?: number;
  pan?: number;
  envelopeRelease?: number;
  timeMode?: number;
  chokeGroup?: number;
  playMode?: number;
  midiNote?: number;
  barsExponent?: number;
}

/**
 * A pad file of `length` bytes (27 as the EP-133 writes, 29 as the EP-40 does). The bytes no
 * field names (0, 3, 19, 26-28) hold marker values a decoder must carry.
 */
export function padBytes(fields: PadFields = {}, length = 27): Uint8Array {
  const b = new Uint8Array(length);
  const v = le(b);
  b[0] = 0xa5;
  v.setUint16(1, fields.soundId ?? 0, true);
  b[3] = 0x5a;
  v.setUint32(4, fields.startOffset ?? 0, true);
  v.setUint32(8, fields.endOffset ?? 0, true);
  v.setFloat32(12, fields.bpm ?? 0, true);
  b[16] = fields.volume ?? 100;
  b[17] = fields.pitchFine ?? 0;
  b[18] = fields.pan ?? 0;
  b[19] = 0x13;
  b[20] = fields.envelopeRelease ?? 255;
  b[21] = fields.timeMode ?? 0;
  b[22] = fields.chokeGroup ?? 0;
  b[23] = fields.playMode ?? 0;
  b[24] = fields.midiNote ?? 60;
  v.setInt8(25, fields.barsExponent ?? 0);
  for (let i = 26; i < length; i++) b[i] = 0x60 + i;
  return b;
}

/** A settings file (220 bytes as the EP-1320 writes, else 222) with every byte non-zero. */
export function settingsBytes(bpm: number, length = 222): Uint8Array {
  const b = new Uint8Array(length);
  for (let i = 0; i < length; i++) b[i] = (i * 7 + 3) & 0xff || 1;
  const v = le(b);
  v.setFloat32(4, bpm, true);
  for (let i = 0; i < 48; i++) v.setFloat32(24 + 4 * i, i / 48, true);
  v.setFloat32(216, 1.5, true);
  return b;
}

export type SceneRow = [a: number, b: number, c: number, d: number];

/** A 712-byte scenes file as a device writes it, with the given scenes, count and song. */
export function scenesBytes(scenes: SceneRow[], song: number[] = [], count = scenes.length) {
  const b = new Uint8Array(712);
  for (let k = 0; k <= 99; k++) {
    b[1 + 6 * k + 4] = 4;
    b[1 + 6 * k + 5] = 4;
  }
  scenes.forEach((row, i) => b.set(row, 1 + 6 * (i + 1)));
  le(b).setUint32(601, count, false);
  b[612] = song.length;
  b.set(song, 613);
  return b;
}

export type NoteRow = [tick: number, pad: number, note: number, velocity: number, duration: number];

/** A pattern file: 4-byte header (EP-133) or 6-byte header with the 0xFFFF marker (EP-40). */
export function patternBytes(
  bars: number,
  notes: NoteRow[],
  headerSize: 4 | 6 = 4,
  trailing: number[] = [],
): Uint8Array {
  const b = new Uint8Array(headerSize + 8 * notes.length + trailing.length);
  const v = le(b);
  v.setUint16(0, (bars << 8) | (headerSize === 6 ? 1 : 0), true);
  if (headerSize === 6) {
    v.setUint16(2, 0xffff, true);
    v.setUint16(4, notes.length, true);
  } else {
    v.setUint16(2, notes.length, true);
  }
  notes.forEach(([tick, pad, note, velocity, duration], i) => {
    const at = headerSize + 8 * i;
    v.setUint16(at, tick, true);
    b[at + 2] = (pad - 1) * 8;
    b[at + 3] = note;
    b[at + 4] = velocity;
    v.setUint16(at + 5, duration, true);
    b[at + 7] = 0;
  });
  b.set(trailing, headerSize + 8 * notes.length);
  return b;
}

/** An effects file: 144 bytes (34 parameters) or 160 (36 and 8 trailing bytes). */
export function fxBytes(length: 144 | 160 = 144, effectType = 3): Uint8Array {
  const b = new Uint8Array(length);
  const v = le(b);
  v.setUint32(0, 0x01020304, true);
  v.setUint32(4, effectType, true);
  const params = Math.min(36, Math.floor((length - 8) / 4));
  for (let i = 0; i < params; i++) v.setFloat32(8 + 4 * i, (i + 1) / 10, true);
  for (let i = 8 + 4 * params; i < length; i++) b[i] = 0xe0 + (i & 0x0f);
  return b;
}

export function liveBytes(live: Partial<Record<'a' | 'b' | 'c' | 'd', number[]>> = {}) {
  const b = new Uint8Array(48);
  (['a', 'b', 'c', 'd'] as const).forEach((g, i) => b.set(live[g] ?? [], 12 * i));
  return b;
}

/**
 * A complete EP-133 style project: the folders, pads in two groups, two patterns, scenes with a
 * song, settings, effects, the live state and an entry no decoder knows.
 */
export function ep133Archive(): Uint8Array {
  return buildArchive([
    { name: 'pads', type: '5', mtime: 1 },
    { name: 'pads/a', type: '5', mtime: 2 },
    { name: 'pads/a/p01', data: padBytes({ soundId: 1, bpm: 119.99997, timeMode: 1 }), mtime: 3 },
    { name: 'pads/a/p02', data: padBytes({ soundId: 104, volume: 90 }), mtime: 4 },
    { name: 'pads/b', type: '5', mtime: 5 },
    { name: 'pads/b/p12', data: padBytes({ soundId: 1001, playMode: 1 }), mtime: 6 },
    { name: 'patterns', type: '5', mtime: 7 },
    {
      name: 'patterns/a01',
      data: patternBytes(1, [
        [0, 1, 60, 100, 24],
        [96, 2, 62, 90, 48],
      ]),
    },
    { name: 'patterns/b03', data: patternBytes(2, [[384, 12, 48, 110, 96]], 4, [7, 7]) },
    {
      name: 'scenes',
      data: scenesBytes(
        [
          [1, 0, 0, 0],
          [1, 3, 0, 0],
        ],
        [1, 2, 2],
      ),
    },
    { name: 'settings', data: settingsBytes(92) },
    { name: 'fx_settings', data: fxBytes(144) },
    { name: 'live', data: liveBytes({ a: [1] }) },
    { name: 'notes.txt', data: new TextEncoder().encode('kept as it is') },
  ]);
}
