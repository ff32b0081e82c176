// Everything a playback or render of one project needs, built once per configuration: the
// scenes laid out, the events expanded and merged, the automation lanes, the sounds, the master
// effect and the sends.
import type { SamplerProject } from '../codec/types';
import type { SceneTrack } from '../model/editor';
import { projectTempo } from '../model/time';
import { automationLanes, type AutomationLanes } from './automation';
import {
  expandProject,
  mergeLoopEvents,
  sceneSpans,
  type SceneSpan,
  type TimelineEvent,
} from './events';
import { groupSends, masterEffectOf, type MasterEffect } from './masterEffect';
import { StretchCache } from './padStretch';
import { loadSounds, type SoundInfo, type SoundSource } from './soundSource';
import { loopAutomationKey } from './voice';
import type { PlanContext } from './voicePlan';

export interface PlaybackSetup extends PlanContext {
  project: SamplerProject;
  spans: SceneSpan[];
  /** The events as expanded, before loops are merged (the MIDI export's). */
  timeline: TimelineEvent[];
  effect: MasterEffect;
  stretches: StretchCache;
  model?: string;
  /** While editing: where each working scene came from (the song names stored scenes). */
  sceneTracks?: readonly SceneTrack[];
}

/** The viewer's preview setting: another effect and other sends than the project's. */
export interface EffectOverride {
  effect: MasterEffect;
  /** 0-1 for groups A-D. */
  sends: readonly number[];
}

export function setupFromSounds(
  project: SamplerProject,
  sounds: ReadonlyMap<number, SoundInfo>,
  options: {
    override?: EffectOverride;
    model?: string;
    stretches?: StretchCache;
    sceneTracks?: readonly SceneTrack[];
  } = {},
): PlaybackSetup {
  const rootNote = (id: number) => sounds.get(id)?.rootNote;
  const spans = sceneSpans(project);
  const timeline = expandProject(project, { rootNote }, spans);
  const lanes: AutomationLanes = automationLanes(project, spans);
  const events = mergeLoopEvents(timeline, loopAutomationKey(lanes, rootNote));
  return {
    project,
    spans,
    timeline,
    events,
    lanes,
    sounds,
    tempo: projectTempo(project),
    effect: options.override?.effect ?? masterEffectOf(project.fxSettings),
    sends: options.override?.sends ?? groupSends(project.settings) ?? [0, 0, 0, 0],
    stretches: options.stretches ?? new StretchCache(),
    model: options.model,
    sceneTracks: options.sceneTracks,
  };
}

/** Loads the sounds the project's pads use, then builds the setup. */
export async function preparePlayback(
  project: SamplerProject,
  source: SoundSource,
  options: {
    override?: EffectOverride;
    model?: string;
    stretches?: StretchCache;
    sceneTracks?: readonly SceneTrack[];
  } = {},
): Promise<PlaybackSetup> {
  const ids = Object.values(project.groups).flatMap((pads) => pads.map((p) => p.soundId));
  return setupFromSounds(project, await loadSounds(source, ids), options);
}
