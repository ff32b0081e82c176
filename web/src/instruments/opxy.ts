// OP-XY presets: a ZIP of WAV samples with `patch.json` at its top level.
import { createZip, type ZipFile } from '../platform/zip';
import { writeWav } from '../audio';
import { findEntry, wavDecoder, isZip, openArchive, parseJson, readTextEntry } from './archive';
import type { InstrumentCodec } from './codec';
import {
  fail,
  fileStem,
  hasAudio,
  isRecord,
  ok,
  regionAudio,
  twoDigits,
  type Patch,
  type PatchKind,
  type Playmode,
  type Region,
  type Result,
} from './patch';

const PLAYMODES: readonly Playmode[] = ['gate', 'key', 'oneshot', 'group', 'loop'];
const DRUM_BASE_KEY = 53;

export const checkedPlaymode = (v: unknown): Playmode =>
  PLAYMODES.includes(v as Playmode) ? (v as Playmode) : 'oneshot';

const num = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;

function parse(bytes: Uint8Array): Result<Patch> {
  const opened = openArchive(bytes);
  if (!opened.ok) return fail(`OP-XY unzip failed: ${opened.message}`);
  const patchJson = opened.archive.get('patch.json');
  if (!patchJson) return fail('OP-XY preset has no patch.json');
  const parsed = parseJson(new TextDecoder().decode(patchJson));
  if (!parsed.ok) return fail(`patch.json parse failed: ${parsed.message}`);
  const p = isRecord(parsed.value) ? parsed.value : {};
  const type = p.type;
  if (type !== 'drum' && type !== 'sampler' && type !== 'multisampler')
    return fail(
      `OP-XY '${typeof type === 'string' ? type : 'unknown'}' is a synth-engine preset, not sample-based; only drum/sampler/multisampler convert`,
    );
  const kind: PatchKind = type === 'multisampler' ? 'multisample' : type;
  const drum = kind === 'drum';
  const decode = wavDecoder();
  const regions: Region[] = [];
  const list = Array.isArray(p.regions) ? p.regions : [];
  list.forEach((entry, index) => {
    if (!isRecord(entry) || typeof entry.sample !== 'string') return;
    const data = findEntry(opened.archive, entry.sample);
    if (!data) return;
    const asset = decode(data);
    if (!asset) return;
    const loKey = num(entry.lokey) ?? DRUM_BASE_KEY;
    const hiKey = num(entry.hikey) ?? loKey;
    const keycenter = num(entry['pitch.keycenter']) ?? loKey;
    const volume = num(entry.volume) ?? 16384;
    const region: Region = {
      slot: drum ? Math.max(0, loKey - DRUM_BASE_KEY) : index,
      source: { kind: 'detached', asset },
      rootNote: drum ? loKey : keycenter,
      loKey,
      hiKey,
      playmode: checkedPlaymode(drum ? entry.playmode : (entry.playmode ?? 'key')),
      reverse: entry.reverse === true,
      pitch: num(entry.pitch) ?? 0,
      gain: drum ? (volume > 0 ? 20 * Math.log10(volume / 16384) : 0) : (num(entry.gain) ?? 0),
    };
    const start = num(entry['loop.start']);
    const end = num(entry['loop.end']);
    if (start !== undefined && end !== undefined && end > start)
      region.loop = { start, end, enabled: entry['loop.enabled'] === true };
    regions.push(region);
  });
  if (regions.length === 0) return fail('OP-XY preset has no usable regions');
  return ok({
    kind,
    regions,
    sourceFormat: 'opxy-preset',
    sourceDevice: 'op-xy',
    name: typeof p.name === 'string' ? p.name : undefined,
    raw: p,
  });
}

const modulation = (a: number[], m: number[]) => ({
  aftertouch: { amount: a[0], target: a[1] },
  modwheel: { amount: m[0], target: m[1] },
  pitchbend: { amount: 16383, target: 0 },
  velocity: { amount: 16383, target: 0 },
});
const env = (v: number[]) => ({ attack: v[0], decay: v[1], release: v[2], sustain: v[3] });

function template(drum: boolean, regions: unknown[]) {
  return {
    engine: {
      bendrange: drum ? 8191 : 13653,
      highpass: 0,
      modulation: drum
        ? modulation([16383, 0], [16383, 0])
        : modulation([30719, 4096], [32767, 10240]),
      params: Array(8).fill(16384),
      playmode: 'poly',
      'portamento.amount': 0,
      'portamento.type': 32767,
      transpose: 0,
      'tuning.root': 0,
      'tuning.scale': 0,
      'velocity.sensitivity': drum ? 19660 : 10240,
      volume: drum ? 18348 : 16466,
      width: drum ? 0 : 3072,
    },
    envelope: drum
      ? { amp: env([0, 0, 1000, 32767]), filter: env([0, 3276, 23757, 983]) }
      : { amp: env([0, 20295, 16383, 14989]), filter: env([0, 16895, 19968, 16896]) },
    fx: drum
      ? { active: false, params: [22014, 0, 30285, 11880, 0, 32767, 0, 0], type: 'ladder' }
      : { active: false, params: [19661, 0, 7391, 24063, 0, 32767, 0, 0], type: 'svf' },
    lfo: drum
      ? { active: false, params: [20309, 5679, 19114, 15807, 0, 0, 0, 12287], type: 'random' }
      : { active: false, params: [19024, 32255, 4048, 17408, 0, 0, 0, 0], type: 'element' },
    octave: 0,
    platform: 'OP-XY',
    regions,
    type: drum ? 'drum' : 'multisampler',
    version: 4,
  };
}

function keyedRegion(
  region: Region,
  frames: number,
  sample: string,
  keys: { lokey: number; hikey: number; keycenter: number },
) {
  const loop = region.loop;
  return {
    framecount: frames,
    gain: region.gain ?? 0,
    hikey: keys.hikey,
    lokey: keys.lokey,
    'loop.crossfade': 0,
    'loop.enabled': loop?.enabled ?? false,
    'loop.onrelease': loop?.onRelease ?? false,
    'loop.start': loop?.start ?? 0,
    'loop.end': loop?.end ?? frames,
    'pitch.keycenter': keys.keycenter,
    reverse: region.reverse ?? false,
    sample,
    'sample.start': 0,
    'sample.end': frames,
    tune: region.tune ?? 0,
  };
}

function serialise(patch: Patch): Result<Uint8Array> {
  const stem = fileStem(patch.name, 'kit');
  const files: ZipFile[] = [];
  const addSample = (region: Region) => {
    const audio = regionAudio(patch, region)!;
    const name = `${stem}_${twoDigits(files.length)}.wav`;
    files.push({ name, data: writeWav(audio, { bitDepth: 24 }) });
    return { name, audio };
  };
  let json: object;
  if (patch.kind === 'sampler') {
    const [first] = patch.regions;
    if (!first) return fail('no region to serialise');
    if (!hasAudio(patch, first)) return fail('region has no audio');
    const { name, audio } = addSample(first);
    const entry = keyedRegion(first, audio.frameCount, name, {
      lokey: 0,
      hikey: 127,
      keycenter: first.rootNote ?? 60,
    });
    json = { ...template(false, [entry]), type: 'sampler' };
  } else if (patch.kind === 'multisample') {
    const sorted = patch.regions
      .filter((r) => hasAudio(patch, r))
      .map((r, i) => ({ r, i }))
      .sort((a, b) => (a.r.rootNote ?? 60) - (b.r.rootNote ?? 60) || a.i - b.i)
      .map(({ r }) => r);
    if (sorted.length === 0) return fail('no audio to serialise');
    const entries: unknown[] = [];
    let previousHi = -1;
    sorted.forEach((region, i) => {
      const { name, audio } = addSample(region);
      const lokey = region.loKey ?? previousHi + 1;
      const root = region.rootNote;
      const hikey = Math.max(
        lokey,
        region.hiKey ?? (i === sorted.length - 1 ? 127 : (root ?? 60 + i)),
      );
      previousHi = hikey;
      entries.push(
        keyedRegion(region, audio.frameCount, name, { lokey, hikey, keycenter: root ?? 60 + i }),
      );
    });
    json = template(false, entries);
  } else {
    const entries: unknown[] = [];
    patch.regions.forEach((region, position) => {
      if (!hasAudio(patch, region)) return;
      const { name, audio } = addSample(region);
      const key = DRUM_BASE_KEY + (region.slot < 0 ? position : region.slot);
      entries.push({
        fade_in: 0,
        fade_out: 0,
        framecount: audio.frameCount,
        hikey: key,
        hivel: 127,
        lokey: key,
        lovel: 0,
        offset: 0,
        pan: 0,
        pitch: region.pitch ?? 0,
        playmode: checkedPlaymode(region.playmode),
        reverse: region.reverse ?? false,
        sample: name,
        sample_rate: audio.sampleRate,
        'sample.start': 0,
        'sample.end': audio.frameCount,
        volume: Math.min(32767, Math.max(0, Math.round(10 ** ((region.gain ?? 0) / 20) * 16384))),
      });
    });
    if (entries.length === 0) return fail('no audio to serialise');
    json = template(true, entries);
  }
  files.push({ name: 'patch.json', data: new TextEncoder().encode(JSON.stringify(json, null, 2)) });
  return ok(createZip(files));
}

export const opxyCodec: InstrumentCodec = {
  format: 'opxy-preset',
  sniff(b) {
    if (!isZip(b)) return false;
    const entry = readTextEntry(b, (n) => n === 'patch.json');
    if (!entry) return false;
    const parsed = parseJson(entry.text);
    return parsed.ok && isRecord(parsed.value) && parsed.value.platform === 'OP-XY';
  },
  parse,
  serialise,
};
