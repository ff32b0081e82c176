// Turns the editor's document into one sampler WAV: every exported sample rendered at the output
// form, normalised when asked, quantised, packed, given its key range and loop, and laid out with
// the sound's record.
import {
  assetFromBuffer,
  audioBackend,
  createTNGERegions,
  dbToGain,
  devicePitch,
  encodeTngeSettings,
  buildTngeWav,
  foldToMono,
  quantise,
  sliceAsset,
  type AudioAsset,
  type AudioBackend,
  type RandomSource,
  type ZoneInput,
  packPcm,
  type PcmBuffer,
} from '../../audio';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { kitPadNote, PAD_GRID_ROWS, PAD_NAMES } from '../assignments';
import { exportedEntries } from '../derived';
import {
  impliedPlayMode,
  LIMITS,
  type EditorDocument,
  type OutputSettings,
  type SampleEntry,
} from '../document';
import { zoneRanges } from '../zones';

export interface BuiltSample {
  wavData: Uint8Array;
  sampleName: string;
  metadata: {
    channels: number;
    /** The declared rate: the output rate, doubled under Double Speed. */
    sampleRate: number;
    format: 's16' | 's24';
    bitDepth: number;
  };
}

export type BuildResult = { ok: true; sample: BuiltSample } | { ok: false; error: string };

export const NO_SAMPLES_TO_EXPORT = 'No samples to export';
export const BUILD_FAILED = 'Failed to generate sample';
const MULTISAMPLE_DEFAULT_ROOTS = [24, 36, 48, 60, 72, 84, 96, 108];

/** One sample about to be rendered, with the key range it plays. */
export interface PlannedRegion {
  entry: SampleEntry;
  rootNote: number;
  lokey: number;
  /** As written: the top key that plays + 1 (at most 127). */
  hikey: number;
}

export type RegionPlan = { ok: true; regions: PlannedRegion[] } | { ok: false; error: string };

/** The pad notes of the kit in the order the grid shows them, top row first. */
function kitGridNotes(doc: EditorDocument): number[] {
  return PAD_GRID_ROWS.flat().map((name) => kitPadNote(PAD_NAMES.indexOf(name), doc));
}

/** Gives each rootless entry, in turn, the first candidate no other entry uses. */
function fillRoots(entries: readonly SampleEntry[], candidates: readonly number[]): number[] {
  const used = new Set(entries.filter((e) => e.rootNote >= 0).map((e) => e.rootNote));
  return entries.map((e) => {
    if (e.rootNote >= 0) return e.rootNote;
    const note = candidates.find((n) => !used.has(n));
    if (note === undefined) return candidates[0] ?? 60;
    used.add(note);
    return note;
  });
}

/** Which samples go into the file, on which notes and key ranges; a clash of roots refuses. */
export function planRegions(doc: EditorDocument): RegionPlan {
  let entries = exportedEntries(doc).filter((e) => e.isLoaded && e.audioBuffer);
  if (entries.length === 0) return { ok: false, error: NO_SAMPLES_TO_EXPORT };
  if (doc.mode === 'kit') {
    entries = entries.slice(0, LIMITS.assigned);
    const roots = fillRoots(entries, kitGridNotes(doc));
    const sorted = entries
      .map((entry, i) => ({ entry, rootNote: roots[i] }))
      .sort((a, b) => a.rootNote - b.rootNote);
    return {
      ok: true,
      regions: sorted.map((r, i) => ({
        ...r,
        lokey: i === 0 ? 0 : sorted[i - 1].rootNote + 1,
        hikey: i === sorted.length - 1 ? 127 : Math.min(127, r.rootNote + 1),
      })),
    };
  }
  if (doc.mode === 'multisample') {
    const roots = fillRoots(entries, MULTISAMPLE_DEFAULT_ROOTS);
    const rooted = entries.map((e, i) => ({ ...e, rootNote: roots[i], assigned: true }));
    const zones = zoneRanges(rooted);
    const clash = zones.filter((z) => z.lokey > z.hikey);
    if (clash.length > 0) {
      const names = zones
        .filter((z) => clash.some((c) => c.rootNote === z.rootNote))
        .map((z) => rooted[z.fileIndex].name);
      return {
        ok: false,
        error: `Cannot export: samples share the same root note (${names.join(', ')}). Give each sample its own root note, or unassign the duplicates.`,
      };
    }
    return {
      ok: true,
      regions: zones.map((z) => ({
        entry: entries[z.fileIndex],
        rootNote: z.rootNote,
        lokey: z.lokey,
        hikey: Math.min(127, z.hikey + 1),
      })),
    };
  }
  const entry = entries[0];
  const rootNote = entry.rootNote >= 0 ? entry.rootNote : doc.globalParams.rootNote;
  return { ok: true, regions: [{ entry, rootNote, lokey: 0, hikey: 127 }] };
}

/** The rate the file declares: the device plays Double Speed audio at twice its stored rate. */
export const declaredRate = (output: OutputSettings): number =>
  output.sampleRate * (output.pitchShiftOctaves > 0 ? 2 : 1);

/** "presetName" with anything but letters, digits, "-", "_" and space made "_", trimmed. */
export const builtSampleName = (presetName: string): string =>
  presetName.replace(/[^\p{L}\p{N}\-_ ]/gu, '_').trim();

function withChannels(asset: AudioAsset, channels: number): AudioAsset {
  if (asset.channels.length === channels) return asset;
  if (channels === 1) return foldToMono(asset);
  const out = asset.channels.slice(0, channels);
  while (out.length < channels) out.push(out[out.length - 1]);
  return { ...asset, channels: out };
}

async function renderSpan(
  entry: SampleEntry,
  output: OutputSettings,
  backend: AudioBackend,
): Promise<AudioAsset> {
  const source = assetFromBuffer(entry.audioBuffer!);
  const end = entry.outPoint > entry.inPoint ? entry.outPoint : entry.duration;
  const span = Math.max(0, end - entry.inPoint);
  const from = Math.floor(entry.inPoint * source.sampleRate);
  const sliced = sliceAsset(source, from, Math.ceil(span * source.sampleRate));
  const folded = output.channels === 1 ? withChannels(sliced, 1) : sliced;
  const rendered = await backend.render(folded, {
    sampleRate: output.sampleRate,
    frames: Math.max(1, Math.ceil(span * output.sampleRate)),
  });
  return withChannels(rendered, output.channels);
}

/** Each buffer's peaks per span, so previews need not scan the audio again on every key. */
const spanPeaks = new WeakMap<PcmBuffer, Map<string, number>>();

function spanPeak(entry: SampleEntry): number {
  const buffer = entry.audioBuffer!;
  const end = entry.outPoint > entry.inPoint ? entry.outPoint : entry.duration;
  const key = `${entry.inPoint}:${end}`;
  let byspan = spanPeaks.get(buffer);
  const known = byspan?.get(key);
  if (known !== undefined) return known;
  const from = Math.max(0, Math.floor(entry.inPoint * buffer.sampleRate));
  const to = Math.min(buffer.length, Math.ceil(end * buffer.sampleRate));
  let peak = 0;
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    const x = buffer.getChannelData(c);
    for (let i = from; i < to; i++) {
      const a = Math.abs(x[i]);
      if (a > peak) peak = a;
    }
  }
  if (!byspan) spanPeaks.set(buffer, (byspan = new Map()));
  byspan.set(key, peak);
  return peak;
}

/**
 * The gain "Normalise" gives the exported samples: one for all of them, so the loudest peak
 * meets the target level and the zones of a multisample or kit keep their balance; 1 when it
 * is off. Saving, sending and the previews all use it.
 */
export function exportGain(doc: EditorDocument): number {
  const output = doc.outputSettings;
  if (!output.normalize) return 1;
  const plan = planRegions(doc);
  if (!plan.ok) return 1;
  const peak = Math.max(0, ...plan.regions.map((r) => spanPeak(r.entry)));
  return peak > 0 ? dbToGain(output.normalizeLevel) / peak : 1;
}

/** The audio multiplied by `gain` (the packer clamps what goes past full scale). */
export function withGain(asset: AudioAsset, gain: number): AudioAsset {
  if (gain === 1) return asset;
  return { ...asset, channels: asset.channels.map((c) => c.map((v) => v * gain)) };
}

const loopFrame = (point: number, inPoint: number, rate: number) =>
  Math.max(0, Math.floor((point - inPoint) * rate));

export interface BuildOptions {
  backend?: AudioBackend;
  random?: RandomSource;
}

/** The sampler WAV of the document, or why it cannot be made. */
export async function buildSampleFile(
  doc: EditorDocument,
  options: BuildOptions = {},
): Promise<BuildResult> {
  try {
    const plan = planRegions(doc);
    if (!plan.ok) return plan;
    const output = doc.outputSettings;
    const backend = options.backend ?? audioBackend();
    const bits = output.bitDepth === 24 ? 24 : 16;
    const rate = declaredRate(output);
    const zones: ZoneInput[] = [];
    const gain = exportGain(doc);
    for (const region of plan.regions) {
      const { entry } = region;
      const rendered = withGain(await renderSpan(entry, output, backend), gain);
      const audio = packPcm(quantise(rendered, output.bitDepth, options.random), bits);
      const looped = doc.mode !== 'kit' && entry.loopStart >= 0 && entry.loopEnd > entry.loopStart;
      zones.push({
        audio,
        lokey: region.lokey,
        hikey: region.hikey,
        rootnote: region.rootNote,
        loopStart: looped ? loopFrame(entry.loopStart, entry.inPoint, output.sampleRate) : -1,
        loopEnd: looped ? loopFrame(entry.loopEnd, entry.inPoint, output.sampleRate) : -1,
      });
    }
    const multi = doc.mode === 'multisample' || doc.mode === 'kit';
    const bytesPerFrame = output.channels * (bits / 8);
    const laid = multi
      ? createTNGERegions(zones, bytesPerFrame, Math.round(LIMITS.zoneGapSeconds * rate))
      : undefined;
    const playmode = impliedPlayMode(doc);
    const rootNote = doc.mode === 'kit' ? doc.kitScaleRoot : doc.globalParams.rootNote;
    const g = doc.globalParams;
    const record = encodeTngeSettings(laid?.regions, {
      playmode,
      rootNote,
      pitch: devicePitch(g.pitch, output.pitchShiftOctaves),
      pan: g.pan,
      amplitude: g.amplitude,
      attack: g.attack,
      release: g.release,
      bpm: playmode === 'loop' && doc.bpmSyncEnabled ? g.bpm : undefined,
    });
    const pcm = laid?.concatenatedAudio ?? zones[0].audio;
    return {
      ok: true,
      sample: {
        wavData: buildTngeWav(pcm, record, output.channels, rate, bits, rootNote),
        sampleName: builtSampleName(doc.presetName),
        metadata: {
          channels: output.channels,
          sampleRate: rate,
          format: bits === 24 ? 's24' : 's16',
          bitDepth: output.bitDepth,
        },
      },
    };
  } catch (e) {
    log('error', `Generate TNGE error: ${errorMessage(e)}`);
    return { ok: false, error: errorMessage(e) || BUILD_FAILED };
  }
}
