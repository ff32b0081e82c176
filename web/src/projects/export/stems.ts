// The stems export: jobs per scene range and file, each rendered offline, every file of a range
// scaled by the range's smallest peak protection so the stems keep their balance and sum to
// the mix, then zipped.
import type { AudioAsset } from '../../audio/asset';
import type { AudioBackend } from '../../audio/backend';
import { SAMPLER_NATIVE_RATE } from '../../audio/deviceSound';
import { createZip } from '../../platform/zip';
import type { GroupId } from '../codec/types';
import { padLabel, padNumberOfAddress } from '../model/pads';
import {
  peakOf,
  protectionGain,
  rangeVoices,
  renderRange,
  renderedWav,
  type SceneRange,
} from '../playback/renderer';
import type { PlaybackSetup } from '../playback/setup';
import type { VoicePlan } from '../playback/voicePlan';
import type { ExportFile, ExportOutcome } from './midiExport';
import { projectFilePart, wordChars } from './names';

export const PICK_GROUP_OR_MIX =
  'Pick at least one group, or tick Include Full Mix Bounce, to export.';
export const PICK_GROUP = 'Pick at least one group to export.';
export const NOTHING_AUDIBLE_FOR_PAD = 'No audible content to export for this pad';

export type StemRate = 'source' | 44_100 | 48_000;

export interface StemsOptions {
  mode: 'groups' | 'pads';
  groups: readonly GroupId[];
  /** "Include Full Mix Bounce" (group mode). */
  includeMix: boolean;
  splitByScene: boolean;
  /** 1-based, inclusive. */
  startScene: number;
  endScene: number;
  wet: boolean;
  bits: 16 | 24;
  rate: StemRate;
}

export interface StemJob {
  path: string;
  range: SceneRange;
  sampleRate: number;
  include: (voice: VoicePlan) => boolean;
}

export interface StemsRun {
  backend?: AudioBackend;
  yieldToPage?: () => Promise<void>;
  onProgress?: (text: string) => void;
}

const MIN_SOURCE_RATE = 3_000;
const MAX_SOURCE_RATE = 768_000;

function padNumberOf(voice: VoicePlan): number {
  return padNumberOfAddress(voice.event.padAddress) ?? 0;
}

/** A pad's own rate for "Source", else 44,100 Hz. */
function sourceRate(setup: PlaybackSetup, soundId: number): number {
  const rate = setup.sounds.get(soundId)?.nativeRate ?? SAMPLER_NATIVE_RATE;
  return rate >= MIN_SOURCE_RATE && rate <= MAX_SOURCE_RATE ? rate : 44_100;
}

export function stemsZipName(projectName: string, mode: StemsOptions['mode'], wet: boolean) {
  return `${projectFilePart(projectName)}_${mode === 'groups' ? 'stems' : 'pads'}_${wet ? 'wet' : 'dry'}.zip`;
}

export function padStemName(group: GroupId, padNumber: number, soundName: string | undefined) {
  const sound = soundName ? wordChars(soundName) : `sound${padNumber}`;
  return `${group.toUpperCase()}_Pad${padLabel(padNumber)}_${sound}.wav`;
}

function soundNameOf(setup: PlaybackSetup, group: GroupId, padNumber: number, soundId: number) {
  return (
    setup.project.groups[group].find((p) => p.padNumber === padNumber)?.soundName ??
    setup.sounds.get(soundId)?.name
  );
}

/** The files to render, range by range, or the message that asks for a choice. */
export function stemJobs(setup: PlaybackSetup, options: StemsOptions): ExportOutcome<StemJob[]> {
  if (options.mode === 'groups' && options.groups.length === 0 && !options.includeMix)
    return { ok: false, error: PICK_GROUP_OR_MIX };
  if (options.mode === 'pads' && options.groups.length === 0)
    return { ok: false, error: PICK_GROUP };
  const first = Math.max(0, options.startScene - 1);
  const last = Math.min(setup.spans.length - 1, options.endScene - 1);
  const ranges: { range: SceneRange; folder: string }[] = [];
  if (options.splitByScene)
    for (let i = first; i <= last; i++)
      ranges.push({
        range: { first: i, last: i },
        folder: `Scene_${String(i + 1).padStart(2, '0')}/`,
      });
  else if (first <= last) ranges.push({ range: { first, last }, folder: '' });

  const fixed = options.rate === 'source' ? 44_100 : options.rate;
  const jobs: StemJob[] = [];
  for (const { range, folder } of ranges) {
    if (options.mode === 'groups') {
      if (options.includeMix)
        jobs.push({ path: `${folder}Mix.wav`, range, sampleRate: fixed, include: () => true });
      for (const g of options.groups)
        jobs.push({
          path: `${folder}Group_${g.toUpperCase()}.wav`,
          range,
          sampleRate: fixed,
          include: (v) => v.group === g,
        });
      continue;
    }
    const pads = new Map<string, { group: GroupId; padNumber: number; soundId: number }>();
    for (const voice of rangeVoices(setup, range)) {
      if (!options.groups.includes(voice.group)) continue;
      const padNumber = padNumberOf(voice);
      pads.set(`${voice.group}${String(padNumber).padStart(2, '0')}`, {
        group: voice.group,
        padNumber,
        soundId: voice.event.soundId,
      });
    }
    for (const key of [...pads.keys()].sort()) {
      const { group, padNumber, soundId } = pads.get(key)!;
      jobs.push({
        path: folder + padStemName(group, padNumber, soundNameOf(setup, group, padNumber, soundId)),
        range,
        sampleRate: options.rate === 'source' ? sourceRate(setup, soundId) : fixed,
        include: (v) => v.group === group && padNumberOf(v) === padNumber,
      });
    }
  }
  return { ok: true, value: jobs };
}

/** The stems as files, each range sharing one peak protection; none when nothing sounds. */
export async function renderStems(
  setup: PlaybackSetup,
  options: StemsOptions,
  run: StemsRun = {},
): Promise<ExportOutcome<ExportFile[]>> {
  const jobs = stemJobs(setup, options);
  if (!jobs.ok) return jobs;
  return { ok: true, value: await renderJobs(setup, jobs.value, options, run) };
}

async function renderJobs(
  setup: PlaybackSetup,
  jobs: readonly StemJob[],
  options: Pick<StemsOptions, 'wet' | 'bits'>,
  run: StemsRun,
): Promise<ExportFile[]> {
  const byRange = new Map<string, { job: StemJob; audio: AudioAsset }[]>();
  for (const job of jobs) {
    run.onProgress?.(`Rendering ${job.path}...`);
    const audio = await renderRange(setup, {
      range: job.range,
      sampleRate: job.sampleRate,
      wet: options.wet,
      include: job.include,
      backend: run.backend,
      yieldToPage: run.yieldToPage,
    });
    if (!audio) continue;
    const key = `${job.range.first}-${job.range.last}`;
    byRange.set(key, [...(byRange.get(key) ?? []), { job, audio }]);
  }
  run.onProgress?.('Packaging ZIP...');
  const files: ExportFile[] = [];
  for (const rendered of byRange.values()) {
    const gain = Math.min(...rendered.map((r) => protectionGain(peakOf(r.audio))));
    for (const { job, audio } of rendered)
      files.push({ name: job.path, data: renderedWav(audio, options.bits, gain) });
  }
  return files;
}

/** The stems ZIP, its name and how many stems it holds; null when no job had anything audible. */
export async function buildStemsZip(
  setup: PlaybackSetup,
  options: StemsOptions,
  run: StemsRun = {},
): Promise<ExportOutcome<(ExportFile & { stemCount: number }) | null>> {
  const files = await renderStems(setup, options, run);
  if (!files.ok) return files;
  if (files.value.length === 0) return { ok: true, value: null };
  return {
    ok: true,
    value: {
      name: stemsZipName(setup.project.name, options.mode, options.wet),
      data: createZip(files.value, 0),
      stemCount: files.value.length,
    },
  };
}

/** One pad's stem saved alone as "<name>.wav". */
export async function renderPadStem(
  setup: PlaybackSetup,
  pad: { group: GroupId; padNumber: number },
  options: Pick<StemsOptions, 'startScene' | 'endScene' | 'wet' | 'bits' | 'rate'>,
  run: StemsRun = {},
): Promise<ExportOutcome<ExportFile>> {
  const all = {
    ...options,
    mode: 'pads',
    groups: [pad.group],
    includeMix: false,
    splitByScene: false,
  } as const;
  const jobs = stemJobs(setup, all);
  if (!jobs.ok) return jobs;
  const prefix = `${pad.group.toUpperCase()}_Pad${padLabel(pad.padNumber)}_`;
  const files = await renderJobs(
    setup,
    jobs.value.filter((j) => j.path.startsWith(prefix)),
    options,
    run,
  );
  if (files.length === 0) return { ok: false, error: NOTHING_AUDIBLE_FOR_PAD };
  return { ok: true, value: files[0] };
}
