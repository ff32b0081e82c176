// SFZ instruments: a ZIP holding one `.sfz` text and its samples. Sample paths are looked up
// among the archive's own entries, never on disk.
import { createZip, type ZipFile } from '../platform/zip';
import { writeWav } from '../audio';
import { findEntry, wavDecoder, isZip, entryNames, openArchive, type Archive } from './archive';
import type { InstrumentCodec } from './codec';
import {
  fail,
  fileStem,
  hasAudio,
  ok,
  regionAudio,
  twoDigits,
  type Patch,
  type Playmode,
  type Region,
  type Result,
} from './patch';

const OPCODES = [
  'sample',
  'lokey',
  'hikey',
  'key',
  'pitch_keycenter',
  'lovel',
  'hivel',
  'loop_mode',
  'loop_start',
  'loop_end',
  'loopmode',
  'loopstart',
  'loopend',
  'tune',
  'transpose',
  'pitch',
  'volume',
  'pan',
  'offset',
  'end',
  'default_path',
  'group_label',
  'region_label',
  'seq_length',
  'seq_position',
  'trigger',
];
const OPCODE_START = new RegExp(`(?:^|\\s)(${OPCODES.join('|')})\\s*=`, 'gi');
const PITCH_CLASS: Record<string, number> = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

type Opcodes = Record<string, string>;

/** A MIDI note from an integer or a name such as "c#4", "Db4", "fs2" (C4 is 60). */
export function sfzNote(value: string | undefined): number | undefined {
  if (value === undefined) return undefined;
  const v = value.trim();
  if (/^-?\d+$/.test(v)) return Number(v);
  const m = /^([a-g])([#sb]?)(-?\d+)$/i.exec(v);
  if (!m) return undefined;
  const accidental = m[2] === '#' || m[2] === 's' ? 1 : m[2] === 'b' ? -1 : 0;
  return (Number(m[3]) + 1) * 12 + PITCH_CLASS[m[1].toLowerCase()] + accidental;
}

/** The opcodes of one header's text: a value runs to the next known opcode or the end. */
function readOpcodes(text: string): Opcodes {
  const out: Opcodes = Object.create(null) as Opcodes;
  const starts = [...text.matchAll(OPCODE_START)];
  starts.forEach((m, i) => {
    const valueFrom = m.index + m[0].length;
    const valueTo = i + 1 < starts.length ? starts[i + 1].index : text.length;
    out[m[1].toLowerCase()] = text.slice(valueFrom, valueTo).trim();
  });
  return out;
}

/** The regions' merged opcodes (global, then group, then the region's own). */
export function readSfzRegions(text: string): Opcodes[] {
  const clean = text
    .replace(/\/\*[\s\S]*?\*\//g, ' ')
    .replace(/\/\/[^\n]*/g, '')
    .replace(/;[^\n]*/g, '');
  let global: Opcodes = {};
  let group: Opcodes = {};
  const regions: Opcodes[] = [];
  const headers = [...clean.matchAll(/<([^<>]*)>/g)];
  headers.forEach((h, i) => {
    const body = clean.slice(h.index + h[0].length, headers[i + 1]?.index ?? clean.length);
    const opcodes = readOpcodes(body);
    const name = h[1].trim().toLowerCase();
    if (name === 'global') {
      global = opcodes;
      group = {};
    } else if (name === 'group') group = opcodes;
    else if (name === 'region') regions.push({ ...global, ...group, ...opcodes });
  });
  return regions;
}

const numberOf = (v: string | undefined): number | undefined => {
  if (v === undefined || v.trim() === '') return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
};

function sampleData(archive: Archive, path: string): Uint8Array | undefined {
  const normalised = path.replace(/\\/g, '/');
  return (
    archive.get(path) ??
    archive.get(normalised) ??
    archive.get(normalised.replace(/^(\.\/)+/, '')) ??
    findEntry(archive, normalised)
  );
}

function parse(bytes: Uint8Array): Result<Patch> {
  const opened = openArchive(bytes);
  if (!opened.ok) return fail(`SFZ unzip failed: ${opened.message}`);
  const sfzName = [...opened.archive.keys()].find((n) => n.toLowerCase().endsWith('.sfz'));
  if (sfzName === undefined) return fail('no .sfz file in the archive');
  const text = new TextDecoder().decode(opened.archive.get(sfzName));
  const decode = wavDecoder();
  const regions: Region[] = [];
  const withSample = readSfzRegions(text).filter((o) => o.sample !== undefined && o.sample !== '');
  withSample.forEach((o, slot) => {
    const data = sampleData(opened.archive, o.sample);
    if (!data) return;
    const asset = decode(data);
    if (!asset) return;
    const key = sfzNote(o.key);
    const mode = o.loop_mode;
    const playmode: Playmode =
      mode === 'one_shot'
        ? 'oneshot'
        : mode === 'loop_continuous' || mode === 'loop_sustain'
          ? 'loop'
          : 'key';
    const region: Region = {
      slot,
      source: { kind: 'detached', asset },
      rootNote: sfzNote(o.pitch_keycenter) ?? key ?? 60,
      loKey: sfzNote(o.lokey) ?? key ?? 0,
      hiKey: sfzNote(o.hikey) ?? key ?? 127,
      playmode,
    };
    const loVel = numberOf(o.lovel);
    const hiVel = numberOf(o.hivel);
    if (loVel !== undefined) region.loVel = loVel;
    if (hiVel !== undefined) region.hiVel = hiVel;
    const tune = numberOf(o.tune);
    const transpose = numberOf(o.transpose);
    const volume = numberOf(o.volume);
    const pan = numberOf(o.pan);
    if (tune !== undefined) region.tune = tune;
    if (transpose !== undefined) region.pitch = transpose;
    if (volume !== undefined) region.gain = volume;
    if (pan !== undefined) region.pan = Math.min(1, Math.max(-1, pan / 100));
    const loopStart = numberOf(o.loop_start);
    const loopEnd = numberOf(o.loop_end);
    if (playmode === 'loop' && loopStart !== undefined && loopEnd !== undefined)
      region.loop = { start: loopStart, end: loopEnd, enabled: true };
    regions.push(region);
  });
  if (regions.length === 0) return fail('SFZ has no usable regions');
  return ok({
    kind: regions.length > 1 ? 'multisample' : 'sampler',
    regions,
    sourceFormat: 'sfz',
  });
}

function serialise(patch: Patch): Result<Uint8Array> {
  const stem = fileStem(patch.name ?? 'patch', 'sample');
  const files: ZipFile[] = [];
  const lines = ['// Generated by @vantorel/conversion', '<global>'];
  for (const region of patch.regions) {
    if (!hasAudio(patch, region)) continue;
    const name = `${stem}_${twoDigits(files.length)}.wav`;
    files.push({ name, data: writeWav(regionAudio(patch, region)!, { bitDepth: 24 }) });
    const root = region.rootNote ?? 60;
    const looping = region.loop?.enabled === true;
    const ops = [
      `sample=${name}`,
      `lokey=${region.loKey ?? root}`,
      `hikey=${region.hiKey ?? root}`,
      `pitch_keycenter=${root}`,
      `loop_mode=${region.playmode === 'oneshot' ? 'one_shot' : looping ? 'loop_continuous' : 'no_loop'}`,
    ];
    if (looping) ops.push(`loop_start=${region.loop!.start}`, `loop_end=${region.loop!.end}`);
    if (region.tune) ops.push(`tune=${region.tune}`);
    const transpose = Math.round(region.pitch ?? 0);
    if (transpose) ops.push(`transpose=${transpose}`);
    if (region.gain) ops.push(`volume=${region.gain}`);
    const pan = Math.min(100, Math.max(-100, (region.pan ?? 0) * 100));
    if (pan) ops.push(`pan=${pan}`);
    lines.push(`<region> ${ops.join(' ')}`);
  }
  if (files.length === 0) return fail('no audio to serialise');
  files.push({ name: `${stem}.sfz`, data: new TextEncoder().encode(`${lines.join('\n')}\n`) });
  return ok(createZip(files));
}

export const sfzCodec: InstrumentCodec = {
  format: 'sfz',
  sniff: (b) => isZip(b) && (entryNames(b)?.some((n) => n.toLowerCase().endsWith('.sfz')) ?? false),
  parse,
  serialise,
};
