// The EP-40 multisample: one 16-bit WAV whose `TNGE` record lists the zones laid end to end,
// every zone after the first behind a short guard of silence.
import {
  concatAssets,
  DEFAULT_AMPLITUDE,
  duplicateToStereo,
  hasTngeChunk,
  padStart,
  readTngeSettings,
  readWav,
  sliceFrames,
  writeWav,
  type AudioAsset,
} from '../audio';
import type { InstrumentCodec } from './codec';
import {
  fail,
  isRecord,
  messageOf,
  ok,
  regionAudio,
  type Patch,
  type Playmode,
  type Region,
  type Result,
} from './patch';

const PLAYMODES: readonly Playmode[] = ['oneshot', 'loop', 'key', 'legato'];
const MAX_ZONES = 8;
const MAX_PARSED_ZONES = 128;
export const GUARD_MS = 20;

const num = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;

/** Leading frames silent on every channel, at most `limit`. */
function leadingSilence(asset: AudioAsset, limit: number): number {
  let n = 0;
  while (n < limit && asset.channels.every((c) => c[n] === 0)) n++;
  return n;
}

function parse(bytes: Uint8Array): Result<Patch> {
  let asset: AudioAsset;
  try {
    asset = readWav(bytes).asset;
  } catch (e) {
    return fail(`WAV parse failed: ${messageOf(e)}`);
  }
  const record = hasTngeChunk(bytes) ? readTngeSettings(bytes) : undefined;
  if (!record) return fail('not a TNGE multisample (no TNGE chunk)');
  const mode = record['sound.playmode'];
  const playmode: Playmode = PLAYMODES.includes(mode as Playmode) ? (mode as Playmode) : 'key';
  const root = num(record['sound.rootnote']) ?? 60;
  // Each zone is a copy of its frames: a record listing thousands of whole-file zones must not
  // multiply the file in memory. A multisample holds 8 zones; far more is not one.
  const zones = (Array.isArray(record.regions) ? record.regions.filter(isRecord) : []).slice(
    0,
    MAX_PARSED_ZONES,
  );
  const base = { sourceFormat: 'tnge-multisample', sourceDevice: 'ep-40', raw: record };
  if (record['sample.mode'] === 'single' || zones.length === 0) {
    return ok({
      ...base,
      kind: playmode === 'key' || playmode === 'legato' ? 'sampler' : 'drum',
      regions: [{ slot: 0, source: { kind: 'detached', asset }, rootNote: root, playmode }],
    });
  }
  const regions: Region[] = zones.map((zone, i) => {
    const start = num(zone['sample.start']) ?? 0;
    const end = num(zone['sample.end']) ?? asset.frameCount;
    let audio = sliceFrames(asset, start, end);
    let cut = 0;
    if (i > 0 && audio.frameCount > 0) {
      const guard = Math.min(Math.round(0.05 * asset.sampleRate), audio.frameCount - 1);
      cut = leadingSilence(audio, guard);
      audio = sliceFrames(audio, cut, audio.frameCount);
    }
    const region: Region = {
      slot: i,
      source: { kind: 'detached', asset: audio },
      rootNote: num(zone['sound.rootnote']) ?? root,
      playmode,
    };
    const loKey = num(zone['sample.lokey']);
    const hiKey = num(zone['sample.hikey']);
    if (loKey !== undefined) region.loKey = loKey;
    if (hiKey !== undefined) region.hiKey = hiKey;
    const loopStart = num(zone['sound.loopstart']);
    const loopEnd = num(zone['sound.loopend']);
    if (loopStart !== undefined && loopEnd !== undefined && loopStart >= 0 && loopEnd >= 0) {
      const first = Math.trunc(start) + cut;
      region.loop = { start: loopStart - first, end: loopEnd - first, enabled: true };
    }
    return region;
  });
  return ok({ ...base, kind: 'multisample', regions });
}

const LIST_HEAD = 12;

/** The `LIST`/`INFO` body holding the record: "INFO", "TNGE", size, text, NUL, pad. */
function tngeList(record: object): Uint8Array {
  const text = new TextEncoder().encode(JSON.stringify(record));
  const size = text.length + 1;
  const out = new Uint8Array(LIST_HEAD + size + (size & 1));
  out.set([0x49, 0x4e, 0x46, 0x4f, 0x54, 0x4e, 0x47, 0x45]);
  new DataView(out.buffer).setUint32(8, size, true);
  out.set(text, LIST_HEAD);
  return out;
}

function serialise(patch: Patch): Result<Uint8Array> {
  const zones: { region: Region; audio: AudioAsset }[] = [];
  for (const region of patch.regions.slice(0, MAX_ZONES)) {
    const audio = regionAudio(patch, region);
    if (audio && audio.frameCount > 0) zones.push({ region, audio });
  }
  if (zones.length === 0) return fail('no audio to serialise');
  const rate = zones[0].audio.sampleRate;
  for (const { region, audio } of zones)
    if (audio.sampleRate !== rate)
      return fail(
        `TNGE serialise needs one sample rate (region slot ${region.slot} is ${audio.sampleRate}Hz, expected ${rate}Hz); resample in the fit policy first`,
      );
  const guard = Math.round((GUARD_MS / 1000) * rate);
  const stereo = zones.some((z) => z.audio.channels.length >= 2);
  const parts: AudioAsset[] = [];
  const records: Record<string, number>[] = [];
  let position = 0;
  zones.forEach(({ region, audio }, i) => {
    const g = i === 0 ? 0 : guard;
    const shaped = stereo ? duplicateToStereo(audio) : audio;
    parts.push(padStart(shaped, g));
    const root = region.rootNote ?? 60;
    const loop = region.loop?.enabled ? region.loop : undefined;
    records.push({
      'sample.start': position,
      'sample.end': position + g + audio.frameCount,
      'sample.lokey': region.loKey ?? root,
      'sample.hikey': region.hiKey ?? root,
      'sound.rootnote': root,
      'sound.loopstart': loop ? position + g + loop.start : -1,
      'sound.loopend': loop ? position + g + loop.end : -1,
    });
    position += g + audio.frameCount;
  });
  const first = zones[0].region;
  const loops = first.playmode === 'loop' || first.loop?.enabled === true;
  const playmode =
    patch.kind === 'drum'
      ? loops
        ? 'loop'
        : 'oneshot'
      : first.playmode === 'legato'
        ? 'legato'
        : 'key';
  const rootNote = first.rootNote ?? 60;
  const record: Record<string, unknown> = {
    'sound.playmode': playmode,
    'sound.rootnote': rootNote,
    'sound.pitch': 0,
    'sound.pan': 0,
    'sound.amplitude': DEFAULT_AMPLITUDE,
    'envelope.attack': 0,
    'envelope.release': 15,
    'time.mode': 'off',
    'sample.mode': zones.length > 1 ? 'multi' : 'single',
  };
  if (zones.length > 1) record.regions = records;
  return ok(
    writeWav(concatAssets(parts), {
      bitDepth: 16,
      rootNote,
      extraChunks: [{ id: 'LIST', bytes: tngeList(record) }],
    }),
  );
}

export const tngeMultisampleCodec: InstrumentCodec = {
  format: 'tnge-multisample',
  sniff: (b) => hasTngeChunk(b) && readTngeSettings(b) !== undefined,
  parse,
  serialise,
};
