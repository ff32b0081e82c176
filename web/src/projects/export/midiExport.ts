// The MIDI export: one Standard MIDI File per pad with events, zipped.
import { createZip } from '../../platform/zip';
import type { GroupId, SamplerProject } from '../codec/types';
import { padNumberOfAddress } from '../model/pads';
import { projectTempo } from '../model/time';
import { groupOfEvent, type TimelineEvent } from '../playback/events';
import { midiFileName, midiTitle, midiZipName } from './names';
import { toSmfTicks, writeSmf } from './smf';

export const NO_PAD_EVENTS = 'No pad events to export';

export interface MidiSelection {
  /** Pads to export ("Select Pads"); every pad with events when absent ("Full Project"). */
  pads?: readonly { group: GroupId; padNumber: number }[];
  /** 1-based, inclusive. */
  startScene?: number;
  endScene?: number;
}

export interface ExportFile {
  name: string;
  data: Uint8Array;
}

export type ExportOutcome<T> = { ok: true; value: T } | { ok: false; error: string };

function soundNameOf(project: SamplerProject, group: GroupId, padNumber: number) {
  return project.groups[group].find((p) => p.padNumber === padNumber)?.soundName;
}

/** One file per pad that has events in the selection, in group and pad order. */
export function midiFiles(
  project: SamplerProject,
  events: readonly TimelineEvent[],
  selection: MidiSelection = {},
): ExportFile[] {
  const chosen = selection.pads
    ? new Set(selection.pads.map((p) => `${p.group}${p.padNumber}`))
    : undefined;
  const first = (selection.startScene ?? 1) - 1;
  const last = (selection.endScene ?? Number.MAX_SAFE_INTEGER) - 1;
  const byPad = new Map<string, { group: GroupId; padNumber: number; events: TimelineEvent[] }>();
  for (const e of events) {
    if (e.sceneIndex < first || e.sceneIndex > last) continue;
    const padNumber = padNumberOfAddress(e.padAddress);
    if (padNumber === null) continue;
    const group = groupOfEvent(e);
    const key = `${group}${padNumber}`;
    if (chosen && !chosen.has(key)) continue;
    let entry = byPad.get(key);
    if (!entry) byPad.set(key, (entry = { group, padNumber, events: [] }));
    entry.events.push(e);
  }
  const tempo = projectTempo(project);
  return [...byPad.values()]
    .sort((a, b) => a.group.localeCompare(b.group) || a.padNumber - b.padNumber)
    .map(({ group, padNumber, events: padEvents }) => {
      const name = soundNameOf(project, group, padNumber);
      const title = midiTitle(group, padNumber, name);
      const data = writeSmf({
        tempo,
        tempoTrackName: `${title} - Tempo`,
        noteTrackName: title,
        notes: padEvents.map((e) => ({
          tick: toSmfTicks(e.tick),
          length: toSmfTicks(e.duration),
          pitch: e.midiNote,
          velocity: e.velocity,
        })),
      });
      return { name: midiFileName(group, padNumber, name), data };
    });
}

/** The MIDI ZIP and its name, or "No pad events to export". */
export function buildMidiZip(
  project: SamplerProject,
  events: readonly TimelineEvent[],
  selection: MidiSelection = {},
): ExportOutcome<ExportFile> {
  const files = midiFiles(project, events, selection);
  if (files.length === 0) return { ok: false, error: NO_PAD_EVENTS };
  return { ok: true, value: { name: midiZipName(project.name), data: createZip(files) } };
}
