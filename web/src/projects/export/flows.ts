// The project exports as the viewer and the library run them: build the file, save it through
// the export saving service (which remembers the last folder per kind), and say what happened.
import { track } from '../../platform/analytics';
import { saveExportedFile } from '../../platform/exportSaving';
import { resultVerb, type ExportResult } from '../../platform/files';
import type { PlaybackSetup } from '../playback/setup';
import type { EventLog } from '../activity/eventLog';
import { eventLog } from '../services';
import { buildLiveSet, type LiveSetOptions } from './liveSet';
import { buildMidiZip, type ExportFile, type MidiSelection } from './midiExport';
import { buildSharePackage, type ShareInput } from './sharePackage';
import { buildStemsZip, renderPadStem, type StemsOptions, type StemsRun } from './stems';

export const EXPORT_KINDS = {
  midi: { kind: 'project-midi', title: 'Export MIDI' },
  stems: { kind: 'project-stems', title: 'Export Stems' },
  liveSet: { kind: 'project-ableton', title: 'Export to Ableton Live' },
  share: { kind: 'project-share', title: 'Share Project' },
} as const;

export type ExportKind = keyof typeof EXPORT_KINDS;

/** A finished export: what the saving service answered, or the message the dialog shows. */
export type ExportFlowResult =
  | { ok: true; saved: ExportResult; fileName: string; report?: string }
  | { ok: false; error: string }
  | { ok: true; saved: null };

export interface FlowDeps {
  save?: typeof saveExportedFile;
  /** The Insights activity log, which counts stems and Live Sets in the Year in Review. */
  activity?: Pick<EventLog, 'logEvent'>;
}

/** A saved export goes into the activity log; a cancelled save does not. */
function logSaved(deps: FlowDeps, type: string, payload: Record<string, unknown>) {
  void (deps.activity ?? eventLog).logEvent(type, payload);
}

function saveFile(file: ExportFile, kind: ExportKind, deps: FlowDeps) {
  return (deps.save ?? saveExportedFile)(file.data, file.name, EXPORT_KINDS[kind]);
}

export async function exportMidi(
  setup: PlaybackSetup,
  selection: MidiSelection,
  deps: FlowDeps = {},
): Promise<ExportFlowResult> {
  const zip = buildMidiZip(setup.project, setup.timeline, selection);
  if (!zip.ok) return zip;
  return { ok: true, saved: await saveFile(zip.value, 'midi', deps), fileName: zip.value.name };
}

export async function exportStems(
  setup: PlaybackSetup,
  options: StemsOptions,
  run: StemsRun = {},
  deps: FlowDeps = {},
): Promise<ExportFlowResult> {
  const zip = await buildStemsZip(setup, options, run);
  if (!zip.ok) return zip;
  if (!zip.value) return { ok: true, saved: null };
  const saved = await saveFile(zip.value, 'stems', deps);
  if (saved.result !== 'cancelled')
    logSaved(deps, 'stem_exported', { stemCount: zip.value.stemCount });
  return { ok: true, saved, fileName: zip.value.name };
}

export async function exportPadStem(
  setup: PlaybackSetup,
  pad: Parameters<typeof renderPadStem>[1],
  options: Parameters<typeof renderPadStem>[2],
  run: StemsRun = {},
  deps: FlowDeps = {},
): Promise<ExportFlowResult> {
  const wav = await renderPadStem(setup, pad, options, run);
  if (!wav.ok) return wav;
  const saved = await saveFile(wav.value, 'stems', deps);
  if (saved.result !== 'cancelled') logSaved(deps, 'stem_exported', { stemCount: 1 });
  return { ok: true, saved, fileName: wav.value.name };
}

export async function exportLiveSet(
  setup: PlaybackSetup,
  options: LiveSetOptions,
  deps: FlowDeps = {},
): Promise<ExportFlowResult> {
  const set = buildLiveSet(setup.project, setup.spans, setup.timeline, setup.sounds, options);
  const saved = await saveFile(set.file, 'liveSet', deps);
  if (saved.result === 'cancelled') return { ok: true, saved, fileName: set.file.name };
  const stats = {
    tracks: set.trackCount,
    scenes: Math.max(8, (options.endScene ?? setup.spans.length) - (options.startScene ?? 1) + 1),
    missing_sounds: set.missingSounds.length,
    layout: options.layout ?? 'drumRack',
  };
  track('als_exported', stats);
  logSaved(deps, 'als_exported', stats);
  return { ok: true, saved, fileName: set.file.name, report: set.report };
}

export async function saveSharePackage(
  input: ShareInput,
  deps: FlowDeps = {},
): Promise<ExportFlowResult> {
  const zip = buildSharePackage(input);
  if (!zip.ok) return zip;
  return { ok: true, saved: await saveFile(zip.value, 'share', deps), fileName: zip.value.name };
}

/** What the dialog shows after a save: "Saved Beat_MIDI.zip to Exports."; none after a cancel. */
export function exportReceipt(saved: ExportResult, fileName: string): string | null {
  if (saved.result === 'cancelled') return null;
  const verb = resultVerb(saved.result);
  if (saved.result === 'saved') {
    const parts = saved.path.split(/[/\\]/).filter((p) => p !== '');
    const savedAs = parts[parts.length - 1] ?? fileName;
    const folder = parts.length > 1 ? parts[parts.length - 2] : undefined;
    if (folder) return `${verb} ${savedAs} to ${folder}.`;
  }
  return `${verb} ${fileName}.`;
}
