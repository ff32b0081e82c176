// The Live Set export's second stage: the scenes chosen (at least eight), and the tracks that
// play them, a group track and a drum rack per group or a track per pad, each with its clips.
import { GROUP_IDS, type GroupId, type SamplerProject } from '../codec/types';
import { padNumberOfAddress } from '../model/pads';
import { parsePatternName, TICKS_PER_BEAT } from '../model/time';
import { groupOfEvent, type TimelineEvent } from '../playback/events';
import { groupMixer, type LiveSetPad } from './liveSetPads';

export const LIVE_SET_MIN_SCENES = 8;
export const DRUM_RACK_NOTES = [48, 49, 50, 44, 45, 46, 40, 41, 42, 36, 37, 38] as const;
const GROUP_TRACK_COLOURS: Record<GroupId, number> = { a: 25, b: 33, c: 56, d: 53 };
const RACK_COLOURS: Record<GroupId, number> = { a: 18, b: 12, c: 60, d: 49 };
const MIN_NOTE_BEATS = 0.0625;

export type LiveSetLayout = 'drumRack' | 'perPad';

export interface SetScene {
  name: string;
  beats: number;
}

function clipName(patternName: string): string {
  const parsed = parsePatternName(patternName);
  const group = (patternName[0] ?? 'a').toUpperCase();
  return parsed ? `${group}.${String(parsed.number).padStart(2, '0')}` : `${group}.??`;
}

export interface ClipNote {
  key: number;
  time: number;
  duration: number;
  velocity: number;
}

export interface Clip {
  name: string;
  colour: number;
  beats: number;
  notes: ClipNote[];
}

export interface Track {
  kind: 'group' | 'midi';
  name: string;
  annotation: string;
  colour: number;
  volume: number;
  pan: number;
  groupTrack: number;
  /** The group a drum rack track plays. */
  rack?: { name: string; pads: LiveSetPad[] };
  /** The pad a per-pad track plays. */
  pad?: LiveSetPad;
  clips: (Clip | null)[];
}

function notesFor(
  events: readonly TimelineEvent[],
  sceneStart: number,
  sceneBeats: number,
  keyOf: (e: TimelineEvent) => number,
): ClipNote[] {
  const notes: ClipNote[] = [];
  const loops = new Set<number>();
  for (const e of events) {
    if (e.isLoop) {
      if (loops.has(e.padAddress)) continue;
      loops.add(e.padAddress);
      notes.push({
        key: keyOf(e),
        time: 0,
        duration: sceneBeats,
        velocity: clampVelocity(e.velocity),
      });
      continue;
    }
    notes.push({
      key: keyOf(e),
      time: (e.tick - sceneStart) / TICKS_PER_BEAT,
      duration: Math.max(MIN_NOTE_BEATS, e.duration / TICKS_PER_BEAT),
      velocity: clampVelocity(e.velocity),
    });
  }
  return notes;
}

const clampVelocity = (v: number) => Math.max(1, Math.min(127, Math.round(v)));

type Span = { sceneIndex: number; startTick: number; endTick: number };

/** The spans of the chosen scenes (1-based, inclusive), and the set's scenes for them. */
export function chooseScenes(
  spans: readonly Span[],
  startScene: number | undefined,
  endScene: number | undefined,
): { chosen: Span[]; scenes: SetScene[] } {
  const first = Math.max(0, (startScene ?? 1) - 1);
  const last = Math.min(spans.length - 1, (endScene ?? spans.length) - 1);
  const chosen = spans.slice(first, last + 1);
  const scenes: SetScene[] = [];
  for (let i = 0; i < Math.max(LIVE_SET_MIN_SCENES, chosen.length); i++)
    scenes.push({
      name: `S.${String(i + 1).padStart(2, '0')}`,
      beats: chosen[i] ? (chosen[i].endTick - chosen[i].startTick) / TICKS_PER_BEAT : 4,
    });
  return { chosen, scenes };
}

/** The set's tracks: only the pads the chosen scenes play get one (or a place in a rack). */
export function setTracks(
  project: SamplerProject,
  layout: LiveSetLayout,
  allPads: readonly LiveSetPad[],
  chosen: readonly Span[],
  scenes: readonly SetScene[],
  timeline: readonly TimelineEvent[],
): Track[] {
  const sceneEvents = chosen.map((span) =>
    timeline.filter((e) => e.sceneIndex === span.sceneIndex),
  );
  const padOf = (e: TimelineEvent) =>
    allPads.find(
      (p) =>
        p.group === groupOfEvent(e) && p.padIndex === (padNumberOfAddress(e.padAddress) ?? 0) - 1,
    );
  const playing = allPads.filter((p) =>
    sceneEvents.some((events) => events.some((e) => padOf(e) === p)),
  );

  const tracks: Track[] = [];
  for (const group of GROUP_IDS) {
    const groupPads = playing.filter((p) => p.group === group);
    if (groupPads.length === 0) continue;
    const G = group.toUpperCase();
    const clipsFor = (match: (e: TimelineEvent) => boolean, keyOf: (e: TimelineEvent) => number) =>
      scenes.map((scene, i) => {
        const events = (sceneEvents[i] ?? []).filter(match);
        if (events.length === 0) return null;
        return {
          name: clipName(events[0].patternName),
          colour: RACK_COLOURS[group],
          beats: scene.beats,
          notes: notesFor(events, chosen[i].startTick, scene.beats, keyOf),
        };
      });
    const mixer = groupMixer(project, GROUP_IDS.indexOf(group));
    if (layout === 'drumRack') {
      const groupIndex = tracks.length;
      tracks.push({
        kind: 'group',
        name: `Group ${G}`,
        annotation: '',
        colour: GROUP_TRACK_COLOURS[group],
        volume: mixer.level === null ? 1 : Math.max(0, Math.min(1, mixer.level)),
        pan: mixer.pan === null ? 0 : 2 * mixer.pan - 1,
        groupTrack: -1,
        clips: scenes.map(() => null),
      });
      tracks.push({
        kind: 'midi',
        name: `Group ${G} Rack`,
        annotation: `EP Group ${G} drum rack`,
        colour: RACK_COLOURS[group],
        volume: 1,
        pan: 0,
        groupTrack: groupIndex,
        rack: { name: `Group ${G} Rack`, pads: groupPads },
        clips: clipsFor(
          (e) => groupPads.includes(padOf(e)!),
          (e) => DRUM_RACK_NOTES[padOf(e)!.padIndex],
        ),
      });
    } else {
      for (const pad of groupPads)
        tracks.push({
          kind: 'midi',
          name: `${G}${pad.padIndex + 1} ${pad.soundName}`.slice(0, 100),
          annotation: `EP pad ${G}${pad.padIndex + 1} (sound ${pad.soundId})`,
          colour: RACK_COLOURS[group],
          volume: 1,
          pan: 0,
          groupTrack: -1,
          pad,
          clips: clipsFor(
            (e) => padOf(e) === pad,
            (e) => e.midiNote,
          ),
        });
    }
  }
  return tracks;
}
