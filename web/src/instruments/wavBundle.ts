// The program's own WAV bundle: a ZIP of WAV files described by `manifest.json`.
import { createZip, type ZipFile } from '../platform/zip';
import { writeWav } from '../audio';
import { findEntry, wavDecoder, isZip, openArchive, parseJson, readTextEntry } from './archive';
import type { InstrumentCodec } from './codec';
import {
  fail,
  fileStem,
  isRecord,
  ok,
  regionAudio,
  twoDigits,
  type Patch,
  type Playmode,
  type Region,
  type Result,
} from './patch';

const FORMAT = 'vt-wav-bundle';
const PLAYMODES: readonly Playmode[] = ['oneshot', 'key', 'legato', 'loop', 'gate', 'group'];

const num = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;

function parse(bytes: Uint8Array): Result<Patch> {
  const opened = openArchive(bytes);
  if (!opened.ok) return fail(`bundle unzip failed: ${opened.message}`);
  const manifestBytes = opened.archive.get('manifest.json');
  if (!manifestBytes) return fail('bundle has no manifest.json');
  const parsed = parseJson(new TextDecoder().decode(manifestBytes));
  if (!parsed.ok) return fail(`manifest parse failed: ${parsed.message}`);
  const m = isRecord(parsed.value) ? parsed.value : {};
  const decode = wavDecoder();
  const regions: Region[] = [];
  const samples = Array.isArray(m.samples) ? m.samples : [];
  samples.forEach((s, i) => {
    if (!isRecord(s) || typeof s.file !== 'string') return;
    const data = findEntry(opened.archive, s.file);
    if (!data) return;
    const asset = decode(data);
    if (!asset) return;
    const region: Region = { slot: num(s.slot) ?? i, source: { kind: 'detached', asset } };
    const root = num(s.rootNote);
    const lo = num(s.loKey);
    const hi = num(s.hiKey);
    if (root !== undefined) region.rootNote = root;
    if (lo !== undefined) region.loKey = lo;
    if (hi !== undefined) region.hiKey = hi;
    if (PLAYMODES.includes(s.playmode as Playmode)) region.playmode = s.playmode as Playmode;
    if (s.reverse === true) region.reverse = true;
    const loopStart = num(s.loopStart);
    const loopEnd = num(s.loopEnd);
    if (loopStart !== undefined && loopEnd !== undefined)
      region.loop = { start: loopStart, end: loopEnd, enabled: true };
    regions.push(region);
  });
  if (regions.length === 0) return fail('bundle has no usable samples');
  return ok({
    kind: m.kind === 'multisample' || m.kind === 'sampler' ? m.kind : 'drum',
    regions,
    sourceFormat: 'wav-bundle',
    name: typeof m.name === 'string' ? m.name : undefined,
    raw: m,
  });
}

function serialise(patch: Patch): Result<Uint8Array> {
  const stem = fileStem(patch.name ?? 'kit', 'sample');
  const files: ZipFile[] = [];
  const entries: Record<string, unknown>[] = [];
  let sampleRate: number | undefined;
  for (const region of patch.regions) {
    const audio = regionAudio(patch, region);
    if (!audio || audio.frameCount === 0) continue;
    const file = `${twoDigits(files.length)}_${stem}.wav`;
    files.push({ name: file, data: writeWav(audio, { bitDepth: 16 }) });
    sampleRate = audio.sampleRate;
    const entry: Record<string, unknown> = { file, slot: region.slot };
    if (region.rootNote !== undefined) entry.rootNote = region.rootNote;
    if (region.loKey !== undefined) entry.loKey = region.loKey;
    if (region.hiKey !== undefined) entry.hiKey = region.hiKey;
    entry.playmode = region.playmode ?? (patch.kind === 'sampler' ? 'key' : undefined);
    if (entry.playmode === undefined) delete entry.playmode;
    if (region.reverse) entry.reverse = true;
    if (region.loop?.enabled) {
      entry.loopStart = region.loop.start;
      entry.loopEnd = region.loop.end;
    }
    entries.push(entry);
  }
  if (files.length === 0) return fail('no audio to serialise');
  const manifest: Record<string, unknown> = {
    format: FORMAT,
    version: 1,
    kind: patch.kind,
    sampleRate,
    samples: entries,
  };
  if (patch.name !== undefined) manifest.name = patch.name;
  files.push({
    name: 'manifest.json',
    data: new TextEncoder().encode(JSON.stringify(manifest, null, 2)),
  });
  return ok(createZip(files));
}

export const wavBundleCodec: InstrumentCodec = {
  format: 'wav-bundle',
  sniff(b) {
    if (!isZip(b)) return false;
    const entry = readTextEntry(b, (n) => n === 'manifest.json');
    if (!entry) return false;
    const parsed = parseJson(entry.text);
    return parsed.ok && isRecord(parsed.value) && parsed.value.format === FORMAT;
  },
  parse,
  serialise,
};
