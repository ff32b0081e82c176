// The Ableton Live Set export: the chosen scenes as a set of at least eight scenes, a drum rack
// per group (or a track per pad) playing each pad's sample, the clips of every scene, the
// samples as WAV files and a sidecar record, zipped in one project folder. The set is written
// as the elements it must hold, with the smallest complete set of elements around them.
// Its stages: liveSetPads (the pads and their samples), liveSetTracks (scenes, tracks, clips),
// liveSetXml (the set itself); this module puts them with the sidecar into the ZIP.
import { gzipSync } from 'fflate';
import { encodeWavFromAudio } from '../../audio/wav';
import { createZip } from '../../platform/zip';
import { GROUP_IDS, type SamplerProject } from '../codec/types';
import { projectTempo, TICKS_PER_BEAT } from '../model/time';
import type { TimelineEvent } from '../playback/events';
import type { SoundInfo } from '../playback/soundSource';
import type { ExportFile } from './midiExport';
import { memberComponent } from './names';
import { groupMixer, pads } from './liveSetPads';
import { chooseScenes, setTracks, type LiveSetLayout } from './liveSetTracks';
import { liveSetXml } from './liveSetXml';

export const PROJECT_INFO_LINE = '# Created by Kestrin Ableton export prototype.';

export interface LiveSetOptions {
  /** 1-based, inclusive; every scene by default. */
  startScene?: number;
  endScene?: number;
  layout?: LiveSetLayout;
  deviceModel?: string;
  toolVersion: string;
  /** ISO time of the export. */
  exportedAt: string;
}

/** The project's folder name: NFKD, unsafe characters and white space as "_", "Unnamed" when empty. */
export function liveSetFolderName(projectName: string): string {
  return memberComponent(projectName, 'Unnamed');
}

export interface LiveSetResult {
  file: ExportFile;
  trackCount: number;
  missingSounds: number[];
  /** "Export complete. Wrote <n> tracks to the Live Project folder." with the placeholders. */
  report: string;
}

export function placeholderReport(missing: readonly number[]): string {
  if (missing.length === 0) return '';
  const shown = missing.slice(0, 8).map((id) => `Sound ${id}`);
  const more = missing.length > 8 ? ` ... and ${missing.length - 8} more` : '';
  return `${shown.join(', ')}${more}`;
}

/** Builds the Live Set ZIP of a project whose events are `timeline` (expanded, not merged). */
export function buildLiveSet(
  project: SamplerProject,
  spans: readonly { sceneIndex: number; startTick: number; endTick: number }[],
  timeline: readonly TimelineEvent[],
  sounds: ReadonlyMap<number, SoundInfo>,
  options: LiveSetOptions,
): LiveSetResult {
  const layout = options.layout ?? 'drumRack';
  const { chosen, scenes } = chooseScenes(spans, options.startScene, options.endScene);
  const allPads = pads(project, sounds);
  const tracks = setTracks(project, layout, allPads, chosen, scenes, timeline);

  const totalBeats = chosen.reduce((sum, s) => sum + (s.endTick - s.startTick) / TICKS_PER_BEAT, 0);
  const folder = liveSetFolderName(project.name);
  const xml = liveSetXml({
    tracks,
    scenes,
    tempo: Math.max(20, Math.min(999, projectTempo(project))),
    loopBeats: Math.max(4, totalBeats),
  });
  const missingSounds = [...new Set(allPads.filter((p) => p.stubbed).map((p) => p.soundId))];
  const sidecar = {
    schemaVersion: 1,
    producer: { name: 'Kestrin', tool: 'Ableton .als export', toolVersion: options.toolVersion },
    exportedAt: options.exportedAt,
    projectName: project.name,
    bpm: projectTempo(project),
    deviceModel: options.deviceModel ?? null,
    sceneCount: scenes.length,
    groupMixer: Object.fromEntries(GROUP_IDS.map((g, i) => [g, groupMixer(project, i)])),
    pads: allPads.map((p) => ({
      group: p.group,
      padAddress: p.padIndex,
      soundId: p.soundId,
      soundName: p.soundName,
      samplePath: `Samples/Imported/${p.fileName}`,
      sampleStubbed: p.stubbed,
      envelopeAttackRaw: 0,
      envelopeReleaseRaw: p.release,
      trimStartFrames: p.trimStart,
      trimEndFrames: p.trimEnd,
      chokeGroup: p.chokeGroup,
      midiNote: p.pad.midiNote,
      volume: p.pad.volume,
      pan: p.pan,
    })),
    missingSounds,
  };
  const encoder = new TextEncoder();
  const samples = new Map<string, Uint8Array>();
  for (const p of allPads)
    if (!samples.has(p.fileName)) samples.set(p.fileName, encodeWavFromAudio(p.audio));
  const files: ExportFile[] = [
    { name: `${folder}/${folder}.als`, data: gzipSync(encoder.encode(xml)) },
    {
      name: `${folder}/Ableton Project Info/AbletonProjectInfo.cfg`,
      data: encoder.encode(`${PROJECT_INFO_LINE}\n`),
    },
    {
      name: `${folder}/Ableton Project Info/kestrin.json`,
      data: encoder.encode(`${JSON.stringify(sidecar, null, 2)}\n`),
    },
    ...[...samples].map(([name, data]) => ({ name: `${folder}/Samples/Imported/${name}`, data })),
  ];
  const listed = placeholderReport(missingSounds);
  return {
    file: { name: `${folder}_Ableton.zip`, data: createZip(files, 6) },
    trackCount: tracks.length,
    missingSounds,
    report:
      `Export complete. Wrote ${tracks.length} tracks to the Live Project folder.` +
      (listed ? ` Placeholders: ${listed}` : ''),
  };
}
