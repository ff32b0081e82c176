// OP-1 drum kits and sampler patches: an AIFF with the OP-1 description in an `APPL` chunk.
import {
  concatAssets,
  encodeAiff,
  fitChannels,
  parseAiff,
  type AiffReadResult,
  type AudioAsset,
} from '../audio';
import {
  OP1_RATE,
  OP1_SIGNATURE,
  op1DescriptionOf,
  op1UnitsPerFrame,
  readOp1Description,
} from './op1Description';
import {
  fail,
  messageOf,
  ok,
  regionAudio,
  type Patch,
  type Playmode,
  type Region,
  type Result,
  type TargetDevice,
} from './patch';
import type { InstrumentCodec } from './codec';

const SLOTS = 24;
const PLAYMODE_CODES: [Playmode, number][] = [
  ['gate', 4096],
  ['group', 20480],
  ['loop', 28672],
];
const ONESHOT_CODE = 12288;
const REVERSED = 24576;
const FORWARD = 8192;
const CENTRE = 16384;
const DEFAULT_VOLUME = 8192;

const isForm = (b: Uint8Array) =>
  b.length >= 12 && b[0] === 0x46 && b[1] === 0x4f && b[2] === 0x52 && b[3] === 0x4d;

const numberAt = (list: unknown, i: number, fallback: number): number => {
  const v = Array.isArray(list) ? list[i] : undefined;
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
};

function readAiff(bytes: Uint8Array): Result<AiffReadResult> {
  try {
    return ok(parseAiff(bytes));
  } catch (e) {
    return fail(`AIFF parse failed: ${messageOf(e)}`);
  }
}

const deviceOf = (asset: AudioAsset) => (asset.channels.length >= 2 ? 'op-1-field' : 'op-1');

function playmodeFrom(code: number): Playmode {
  return PLAYMODE_CODES.find(([, c]) => c === code)?.[0] ?? 'oneshot';
}

function playmodeCode(mode: Playmode | undefined): number {
  return PLAYMODE_CODES.find(([m]) => m === mode)?.[1] ?? ONESHOT_CODE;
}

function parseDrum(bytes: Uint8Array): Result<Patch> {
  const read = readAiff(bytes);
  if (!read.ok) return read;
  const { asset, appl } = read.value;
  const d = readOp1Description(appl);
  if (!d || d.type !== 'drum') return fail('not an OP-1 drum kit (no op-1 drum JSON)');
  const units = op1UnitsPerFrame(asset.channels.length);
  const regions: Region[] = [];
  for (let i = 0; i < SLOTS; i++) {
    const start = numberAt(d.start, i, 0);
    const end = numberAt(d.end, i, 0);
    if (!(end > start)) continue;
    const startFrame = Math.round(start / units);
    const endFrame = Math.round(end / units);
    if (!(endFrame > startFrame)) continue;
    regions.push({
      slot: i,
      source: { kind: 'shared', bufferId: 'op1-buffer', startFrame, endFrame },
      rootNote: 60 + i,
      playmode: playmodeFrom(numberAt(d.playmode, i, ONESHOT_CODE)),
      reverse: numberAt(d.reverse, i, FORWARD) === REVERSED,
      pan: (numberAt(d.pan, i, CENTRE) - CENTRE) / CENTRE,
      pitch: Math.round(numberAt(d.pitch, i, 0) / 512 / 12),
      raw: { volume: numberAt(d.volume, i, DEFAULT_VOLUME) },
    });
  }
  if (regions.length === 0) return fail('OP-1 drum kit has no usable slices');
  return ok({
    kind: 'drum',
    regions,
    sharedBuffers: [{ id: 'op1-buffer', asset }],
    sourceFormat: 'op1-drum',
    sourceDevice: deviceOf(asset),
    name: typeof d.name === 'string' ? d.name : undefined,
    raw: d,
  });
}

/** Region i's slot: its own when free and in range, else the next free one (none: dropped). */
function assignSlots(count: number, wanted: (i: number) => number): (number | undefined)[] {
  const used = new Set<number>();
  const out: (number | undefined)[] = [];
  const free = (from: number) => {
    for (let s = from; s < SLOTS; s++) if (!used.has(s)) return s;
    return undefined;
  };
  for (let i = 0; i < count; i++) {
    const own = wanted(i);
    const slot = own >= 0 && own < SLOTS ? (free(own) ?? free(0)) : free(0);
    if (slot !== undefined) used.add(slot);
    out.push(slot);
  }
  return out;
}

const filled = <T>(value: T): T[] => Array.from({ length: SLOTS }, () => value);

/** Writes the audio in the device's channel form with the description after the sound. */
function writeOp1(audio: AudioAsset, description: object, field: boolean): Uint8Array {
  return encodeAiff(audio, {
    littleEndian: field,
    appl: [
      { signature: OP1_SIGNATURE, bytes: new TextEncoder().encode(JSON.stringify(description)) },
    ],
  });
}

function serialiseDrum(patch: Patch, device: TargetDevice): Result<Uint8Array> {
  const field = device === 'op-1-field';
  const channels = field ? 2 : 1;
  const withAudio: { region: Region; audio: AudioAsset }[] = [];
  for (const region of patch.regions) {
    const audio = regionAudio(patch, region);
    if (!audio || audio.frameCount === 0) continue;
    if (audio.sampleRate !== OP1_RATE)
      return fail(
        `OP drum serialise expects 44100Hz audio (region slot ${region.slot} is ${audio.sampleRate}Hz); resample in the fit policy first`,
      );
    withAudio.push({ region, audio: fitChannels(audio, channels).asset });
  }
  if (withAudio.length === 0) return fail('no audio to serialise');
  const slots = assignSlots(withAudio.length, (i) => withAudio[i].region.slot);
  const units = op1UnitsPerFrame(channels);
  const start = filled(0);
  const end = filled(0);
  const playmode = filled(0);
  const reverse = filled(FORWARD);
  const pan = filled(CENTRE);
  const pitch = filled(0);
  const volume = filled(DEFAULT_VOLUME);
  const kept: AudioAsset[] = [];
  let position = 0;
  withAudio.forEach(({ region, audio }, i) => {
    const slot = slots[i];
    if (slot === undefined) return;
    start[slot] = Math.floor(position * units);
    end[slot] = Math.floor((position + audio.frameCount) * units);
    playmode[slot] = playmodeCode(region.playmode);
    reverse[slot] = region.reverse ? REVERSED : FORWARD;
    pan[slot] = Math.min(32767, Math.max(0, Math.round(CENTRE + (region.pan ?? 0) * CENTRE)));
    pitch[slot] = Math.round((region.pitch ?? 0) * 12 * 512);
    volume[slot] = region.raw?.volume ?? DEFAULT_VOLUME;
    kept.push(audio);
    position += audio.frameCount;
  });
  const description: Record<string, unknown> = {
    drum_version: field ? 2 : 1,
    type: 'drum',
    name: patch.name ?? 'Vantorel Kit',
    octave: 0,
    start,
    end,
    playmode,
    reverse,
    pan,
    pitch,
    volume,
    stereo: field,
    fx_active: false,
    fx_type: 'delay',
    fx_params: Array(8).fill(8000),
    lfo_active: false,
    lfo_type: 'tremolo',
    lfo_params: [16000, 16000, 16000, 16000, 0, 0, 0, 0],
    dyna_env: [0, 8192, 0, 8192, 0, 0, 0, 0],
  };
  if (field) {
    description.pan_ab = filled(false);
    description.attack = filled(0);
  }
  return ok(writeOp1(concatAssets(kept), description, field));
}

function parseSynth(bytes: Uint8Array): Result<Patch> {
  const read = readAiff(bytes);
  if (!read.ok) return read;
  const { asset, appl } = read.value;
  const d = readOp1Description(appl);
  if (!d || d.type !== 'sampler')
    return fail('not an OP-1 sampler patch (op-1 JSON type is not "sampler")');
  const base = typeof d.base_freq === 'number' ? d.base_freq : 440;
  const root = base > 0 ? Math.round(69 + 12 * Math.log2(base / 440)) : 60;
  return ok({
    kind: 'sampler',
    regions: [
      {
        slot: 0,
        source: { kind: 'detached', asset },
        rootNote: Number.isFinite(root) ? root : 60,
        loKey: 0,
        hiKey: 127,
        playmode: 'key',
      },
    ],
    sourceFormat: 'op1-synth',
    sourceDevice: deviceOf(asset),
    name: typeof d.name === 'string' ? d.name : undefined,
    raw: d,
  });
}

function serialiseSynth(patch: Patch, device: TargetDevice): Result<Uint8Array> {
  const [first] = patch.regions;
  if (!first) return fail('no region to serialise');
  const audio = regionAudio(patch, first);
  if (!audio || audio.frameCount === 0) return fail('region has no audio');
  const field = device === 'op-1-field';
  const root = first.rootNote ?? 60;
  const description = {
    adsr: [64, 10746, 32767, 10000, 4000, 64, 3000, 4000],
    base_freq: Math.round(440 * 2 ** ((root - 69) / 12)),
    fx_active: false,
    fx_params: Array(8).fill(8000),
    fx_type: 'delay',
    knobs: [0, 0, 0, 0, 0, 0, 0, 11488],
    lfo_active: false,
    lfo_params: [16000, 0, 0, 0, 0, 0, 0, 0],
    lfo_type: 'tremolo',
    name: patch.name ?? 'Vantorel Sample',
    octave: 0,
    synth_version: field ? 3 : 2,
    type: 'sampler',
  };
  return ok(writeOp1(fitChannels(audio, field ? 2 : 1).asset, description, field));
}

export const op1DrumCodec: InstrumentCodec = {
  format: 'op1-drum',
  sniff: (b) => isForm(b) && op1DescriptionOf(b)?.type === 'drum',
  parse: parseDrum,
  serialise: serialiseDrum,
};

export const op1SynthCodec: InstrumentCodec = {
  format: 'op1-synth',
  sniff: (b) => isForm(b) && op1DescriptionOf(b)?.type === 'sampler',
  parse: parseSynth,
  serialise: serialiseSynth,
};
