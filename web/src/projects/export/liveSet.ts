// The Ableton Live Set export: the chosen scenes as a set of at least eight scenes, a drum rack
// per group (or a track per pad) playing each pad's sample, the clips of every scene, the
// samples as WAV files and a sidecar record, zipped in one project folder. The set is written
// as the elements it must hold, with the smallest complete set of elements around them.
import { gzipSync } from 'fflate';
import type { AudioAsset } from '../../audio/asset';
import { SAMPLER_NATIVE_RATE } from '../../audio/deviceSound';
import { encodeWavFromAudio } from '../../audio/wav';
import { createZip } from '../../platform/zip';
import { GROUP_IDS, type GroupId, type PadRecord, type SamplerProject } from '../codec/types';
import { padNumberOfAddress } from '../model/pads';
import { parsePatternName, projectTempo, TICKS_PER_BEAT } from '../model/time';
import { groupOfEvent, UNSET_OFFSET, type TimelineEvent } from '../playback/events';
import type { SoundInfo } from '../playback/soundSource';
import type { ExportFile } from './midiExport';
import { memberComponent } from './names';
import { el, value, writeXml, type XmlElement } from './xml';

export const LIVE_SET_MIN_SCENES = 8;
export const DRUM_RACK_NOTES = [48, 49, 50, 44, 45, 46, 40, 41, 42, 36, 37, 38] as const;
const GROUP_TRACK_COLOURS: Record<GroupId, number> = { a: 25, b: 33, c: 56, d: 53 };
const RACK_COLOURS: Record<GroupId, number> = { a: 18, b: 12, c: 60, d: 49 };
const FIRST_POINTEE_ID = 16384;
const MIN_NOTE_BEATS = 0.0625;
const PLACEHOLDER_RATE = 44_100;
const PLACEHOLDER_FRAMES = Math.round(PLACEHOLDER_RATE * 0.05);
export const PROJECT_INFO_LINE = '# Created by Kestrin Ableton export prototype.';

export type LiveSetLayout = 'drumRack' | 'perPad';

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

export interface LiveSetPad {
  group: GroupId;
  /** 0-11. */
  padIndex: number;
  pad: PadRecord;
  soundId: number;
  soundName: string;
  fileName: string;
  stubbed: boolean;
  audio: AudioAsset;
  rootKey: number;
  trimStart: number;
  trimEnd: number;
  release: number;
  volume: number;
  pan: number;
  chokeGroup: number;
  isLive: boolean;
}

interface GroupMixer {
  level: number | null;
  pan: number | null;
  fxSend: number | null;
}

interface SetScene {
  name: string;
  beats: number;
}

/** The project's folder name: NFKD, unsafe characters and white space as "_", "Unnamed" when empty. */
export function liveSetFolderName(projectName: string): string {
  return memberComponent(projectName, 'Unnamed');
}

/** "<soundId> <sound name>.wav", the name made file-safe the same way as the folder. */
export function sampleFileName(soundId: number, soundName: string): string {
  return `${soundId} ${memberComponent(soundName, 'sound')}.wav`;
}

function placeholder(): AudioAsset {
  return {
    sampleRate: PLACEHOLDER_RATE,
    frameCount: PLACEHOLDER_FRAMES,
    channels: [new Float32Array(PLACEHOLDER_FRAMES)],
  };
}

function liveBytes(project: SamplerProject, group: GroupId): number[] {
  const key = ({ a: 'groupA', b: 'groupB', c: 'groupC', d: 'groupD' } as const)[group];
  return project.liveState?.[key] ?? [];
}

function pads(project: SamplerProject, sounds: ReadonlyMap<number, SoundInfo>): LiveSetPad[] {
  const out: LiveSetPad[] = [];
  // One file per sound, named by the first pad that plays it: pads may name one sound apart.
  const files = new Map<number, string>();
  for (const group of GROUP_IDS)
    for (const pad of [...project.groups[group]].sort((a, b) => a.padNumber - b.padNumber)) {
      if (pad.soundId <= 0) continue;
      const sound = sounds.get(pad.soundId);
      const usable = sound?.audio && sound.audio.frameCount > 0 && sound.audio.channels.length <= 2;
      const audio = usable ? sound.audio! : placeholder();
      const scale = audio.sampleRate / (sound?.nativeRate ?? SAMPLER_NATIVE_RATE);
      const frames = (offset: number) =>
        offset === UNSET_OFFSET ? 0 : Math.min(audio.frameCount, Math.round(offset * scale));
      const soundName = pad.soundName ?? sound?.name ?? '';
      const panByte = pad.unknown1[0] > 127 ? pad.unknown1[0] - 256 : pad.unknown1[0];
      out.push({
        group,
        padIndex: pad.padNumber - 1,
        pad,
        soundId: pad.soundId,
        soundName,
        fileName: files.get(pad.soundId) ?? sampleFileName(pad.soundId, soundName),
        stubbed: !usable,
        audio,
        rootKey: sound?.rootNote ?? pad.midiNote ?? 60,
        trimStart: frames(pad.startOffset),
        trimEnd: frames(pad.endOffset),
        release: pad.envelopeRelease ?? 255,
        volume: 10 ** ((((pad.volume ?? 100) / 163) * 12 - 6) / 20),
        pan: Math.max(-1, Math.min(1, panByte / 16)),
        chokeGroup: Math.max(0, Math.min(16, pad.chokeGroup)),
        isLive: liveBytes(project, group)[pad.padNumber - 1] === 1,
      });
      if (!files.has(pad.soundId)) files.set(pad.soundId, out[out.length - 1].fileName);
    }
  return out;
}

function groupMixer(project: SamplerProject, g: number): GroupMixer {
  const at = (i: number) => {
    const v = project.settings.params[i];
    return v === undefined || !Number.isFinite(v) || v < 0 ? null : v;
  };
  return { level: at(g * 12), fxSend: at(g * 12 + 5), pan: at(g * 12 + 8) };
}

function clipName(patternName: string): string {
  const parsed = parsePatternName(patternName);
  const group = (patternName[0] ?? 'a').toUpperCase();
  return parsed ? `${group}.${String(parsed.number).padStart(2, '0')}` : `${group}.??`;
}

interface ClipNote {
  key: number;
  time: number;
  duration: number;
  velocity: number;
}

interface Clip {
  name: string;
  colour: number;
  beats: number;
  notes: ClipNote[];
}

interface Track {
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

export interface LiveSetResult {
  file: ExportFile;
  trackCount: number;
  missingSounds: number[];
  /** "Export complete. Wrote <n> tracks to the Live Project folder." with the placeholders. */
  report: string;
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
  const first = Math.max(0, (options.startScene ?? 1) - 1);
  const last = Math.min(spans.length - 1, (options.endScene ?? spans.length) - 1);
  const chosen = spans.slice(first, last + 1);
  const scenes: SetScene[] = [];
  for (let i = 0; i < Math.max(LIVE_SET_MIN_SCENES, chosen.length); i++)
    scenes.push({
      name: `S.${String(i + 1).padStart(2, '0')}`,
      beats: chosen[i] ? (chosen[i].endTick - chosen[i].startTick) / TICKS_PER_BEAT : 4,
    });
  const sceneEvents = chosen.map((span) =>
    timeline.filter((e) => e.sceneIndex === span.sceneIndex),
  );
  const allPads = pads(project, sounds);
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

// --- The set's XML ---

class Ids {
  next = FIRST_POINTEE_ID;
  take(): number {
    return this.next++;
  }
}

function param(ids: Ids, name: string, manual: number | boolean, extra: XmlElement[] = []) {
  return el(
    name,
    [],
    [
      value('LomId', 0),
      value('Manual', manual),
      ...extra,
      el('AutomationTarget', { Id: ids.take() }, [value('LockEnvelope', 0)]),
      typeof manual === 'number'
        ? el('ModulationTarget', { Id: ids.take() }, [value('LockEnvelope', 0)])
        : null,
    ],
  );
}

function names(name: string, annotation: string) {
  return el(
    'Name',
    [],
    [
      value('EffectiveName', name),
      value('UserName', name),
      value('Annotation', annotation),
      value('MemorizedFirstClipName', ''),
    ],
  );
}

function mixer(ids: Ids, volume: number, pan: number, tempo?: number) {
  return el(
    'Mixer',
    [],
    [
      value('LomId', 0),
      value('On', true),
      el('Sends'),
      param(ids, 'Speaker', true),
      value('SoloSink', false),
      value('PanMode', 0),
      param(ids, 'Pan', pan, [el('MidiControllerRange', [], [value('Min', -1), value('Max', 1)])]),
      param(ids, 'Volume', volume, [
        el('MidiControllerRange', [], [value('Min', 0.0003162277571), value('Max', 1.99526238)]),
      ]),
      tempo !== undefined
        ? param(ids, 'Tempo', tempo, [
            el('MidiControllerRange', [], [value('Min', 60), value('Max', 200)]),
          ])
        : null,
      tempo !== undefined
        ? el(
            'TimeSignature',
            [],
            [
              value('LomId', 0),
              value('Manual', 201),
              el('AutomationTarget', { Id: ids.take() }, [value('LockEnvelope', 0)]),
            ],
          )
        : null,
      param(ids, 'CrossFadeState', 1),
    ],
  );
}

function midiClip(clip: Clip, slot: number) {
  const nextNoteId = { n: 1 };
  const byKey = new Map<number, ClipNote[]>();
  for (const note of clip.notes) byKey.set(note.key, [...(byKey.get(note.key) ?? []), note]);
  return el('MidiClip', { Id: slot, Time: 0 }, [
    value('LomId', 0),
    value('CurrentStart', 0),
    value('CurrentEnd', clip.beats),
    el(
      'Loop',
      [],
      [
        value('LoopStart', 0),
        value('LoopEnd', clip.beats),
        value('StartRelative', 0),
        value('LoopOn', true),
        value('OutMarker', clip.beats),
        value('HiddenLoopStart', 0),
        value('HiddenLoopEnd', clip.beats),
      ],
    ),
    value('Name', clip.name),
    value('Annotation', ''),
    value('Color', clip.colour),
    value('LaunchMode', 0),
    value('LaunchQuantisation', 0),
    el(
      'TimeSignature',
      [],
      [
        el(
          'TimeSignatures',
          [],
          [
            el('RemoteableTimeSignature', { Id: 0 }, [
              value('Numerator', 4),
              value('Denominator', 4),
              value('Time', 0),
            ]),
          ],
        ),
      ],
    ),
    el('Envelopes', [], [el('Envelopes')]),
    el(
      'Notes',
      [],
      [
        el(
          'KeyTracks',
          [],
          [...byKey.entries()]
            .sort((a, b) => a[0] - b[0])
            .map(([key, notes], i) =>
              el('KeyTrack', { Id: i }, [
                el(
                  'Notes',
                  [],
                  notes.map((n) =>
                    el('MidiNoteEvent', [
                      ['Time', n.time],
                      ['Duration', n.duration],
                      ['Velocity', n.velocity],
                      ['OffVelocity', 64],
                      ['NoteId', nextNoteId.n++],
                    ]),
                  ),
                ),
                value('MidiKey', key),
              ]),
            ),
        ),
      ],
    ),
    value('GridDivision', 16),
  ]);
}

function simpler(ids: Ids, pad: LiveSetPad) {
  const path = `Samples/Imported/${pad.fileName}`;
  return el('OriginalSimpler', { Id: 0 }, [
    value('LomId', 0),
    param(ids, 'On', true),
    el(
      'Player',
      [],
      [
        el(
          'MultiSampleMap',
          [],
          [
            el(
              'SampleParts',
              [],
              [
                el(
                  'MultiSamplePart',
                  {
                    Id: 0,
                    InitUpdateAreSlicesFromOnsetsEditableAfterRead: false,
                    HasImportedSlicePoints: false,
                    NeedsAnalysisData: false,
                  },
                  [
                    value('LomId', 0),
                    value('Name', pad.soundName),
                    value('Selection', true),
                    value('IsActive', true),
                    value('Solo', false),
                    el(
                      'KeyRange',
                      [],
                      [
                        value('Min', 0),
                        value('Max', 127),
                        value('CrossfadeMin', 0),
                        value('CrossfadeMax', 127),
                      ],
                    ),
                    el(
                      'VelocityRange',
                      [],
                      [
                        value('Min', 1),
                        value('Max', 127),
                        value('CrossfadeMin', 1),
                        value('CrossfadeMax', 127),
                      ],
                    ),
                    value('RootKey', pad.rootKey),
                    value('Detune', 0),
                    value('TuneScale', 100),
                    value('Panorama', pad.pan),
                    value('Volume', pad.volume),
                    el(
                      'SampleRef',
                      [],
                      [
                        el(
                          'FileRef',
                          [],
                          [
                            value('RelativePathType', 3),
                            value('RelativePath', path),
                            value('Path', path),
                            value('Type', 1),
                            value('LivePackName', ''),
                            value('LivePackId', ''),
                            value('OriginalFileSize', 0),
                            value('OriginalCrc', 0),
                          ],
                        ),
                        value('LastModDate', 0),
                        value('DefaultDuration', pad.audio.frameCount),
                        value('DefaultSampleRate', pad.audio.sampleRate),
                      ],
                    ),
                    value('SampleStart', pad.trimStart),
                    value(
                      'SampleEnd',
                      pad.trimEnd > pad.trimStart ? pad.trimEnd : pad.audio.frameCount,
                    ),
                    el(
                      'SustainLoop',
                      [],
                      [
                        value('Start', pad.trimStart),
                        value(
                          'End',
                          pad.trimEnd > pad.trimStart ? pad.trimEnd : pad.audio.frameCount,
                        ),
                        value('Mode', pad.isLive ? 1 : 0),
                        value('Crossfade', 0),
                        value('Detune', 0),
                      ],
                    ),
                    el(
                      'ReleaseLoop',
                      [],
                      [
                        value('Start', 0),
                        value('End', pad.audio.frameCount),
                        value('Mode', 3),
                        value('Crossfade', 0),
                        value('Detune', 0),
                      ],
                    ),
                  ],
                ),
              ],
            ),
          ],
        ),
      ],
    ),
    el(
      'VolumeAndPan',
      [],
      [
        param(ids, 'Volume', 0),
        param(ids, 'Panorama', pad.pan),
        el('Envelope', [], [param(ids, 'AttackTime', 0), param(ids, 'ReleaseTime', pad.release)]),
      ],
    ),
    el(
      'Globals',
      [],
      [
        value('NumVoices', 6),
        value('NumVoicesEnvTimeControl', false),
        value('RetriggerMode', true),
        value('PitchBendRange', 5),
        value('PlaybackMode', pad.isLive ? 0 : 1),
      ],
    ),
  ]);
}

function deviceChain(ids: Ids, track: Track, sceneCount: number, tempo?: number) {
  const devices: XmlElement[] = [];
  if (track.rack)
    devices.push(
      el('DrumGroupDevice', { Id: 0 }, [
        value('LomId', 0),
        param(ids, 'On', true),
        value('UserName', track.rack.name),
        el(
          'Branches',
          [],
          track.rack.pads.map((pad, i) =>
            el('DrumBranch', { Id: i }, [
              value('LomId', 0),
              value('Name', pad.soundName),
              el(
                'DeviceChain',
                [],
                [el('MidiToAudioDeviceChain', { Id: 0 }, [el('Devices', [], [simpler(ids, pad)])])],
              ),
              el(
                'BranchInfo',
                [],
                [
                  value('ReceivingNote', DRUM_RACK_NOTES[pad.padIndex]),
                  value('SendingNote', 60),
                  value('ChokeGroup', pad.chokeGroup),
                ],
              ),
            ]),
          ),
        ),
      ]),
    );
  if (track.pad) devices.push(simpler(ids, track.pad));
  const slots = el(
    'ClipSlotList',
    [],
    Array.from({ length: sceneCount }, (_, i) => {
      const clip = track.clips[i];
      return el('ClipSlot', { Id: i }, [
        value('LomId', 0),
        el('ClipSlot', [], [el('Value', [], [clip ? midiClip(clip, i) : null])]),
        value('HasStop', true),
      ]);
    }),
  );
  return el(
    'DeviceChain',
    [],
    [
      el(
        'AudioInputRouting',
        [],
        [
          value('Target', 'AudioIn/External/S0'),
          value('UpperDisplayString', 'Ext. In'),
          value('LowerDisplayString', '1/2'),
        ],
      ),
      el(
        'MidiInputRouting',
        [],
        [
          value('Target', 'MidiIn/External.All/-1'),
          value('UpperDisplayString', 'Ext: All Ins'),
          value('LowerDisplayString', ''),
        ],
      ),
      el(
        'AudioOutputRouting',
        [],
        [
          value('Target', track.groupTrack >= 0 ? 'AudioOut/GroupTrack' : 'AudioOut/Master'),
          value('UpperDisplayString', track.groupTrack >= 0 ? 'Group' : 'Master'),
          value('LowerDisplayString', ''),
        ],
      ),
      mixer(ids, track.volume, track.pan, tempo),
      track.kind === 'midi'
        ? el('MainSequencer', [], [value('LomId', 0), slots])
        : el('ClipSlotsListWrapper', { LomId: 0 }),
      el('DeviceChain', [], [el('Devices', [], devices)]),
    ],
  );
}

function liveSetXml(set: {
  tracks: Track[];
  scenes: SetScene[];
  tempo: number;
  loopBeats: number;
}): string {
  const ids = new Ids();
  const trackIds = set.tracks.map((_, i) => 8 + i);
  const tracks = set.tracks.map((track, i) =>
    el(track.kind === 'group' ? 'GroupTrack' : 'MidiTrack', { Id: trackIds[i] }, [
      value('LomId', 0),
      names(track.name, track.annotation),
      value('Color', track.colour),
      value('TrackGroupId', track.groupTrack >= 0 ? trackIds[track.groupTrack] : -1),
      deviceChain(ids, track, set.scenes.length),
    ]),
  );
  const master = el(
    'MasterTrack',
    [],
    [
      value('LomId', 0),
      names('Master', ''),
      value('Color', 0),
      deviceChain(
        ids,
        {
          kind: 'group',
          name: 'Master',
          annotation: '',
          colour: 0,
          volume: 0.85,
          pan: 0,
          groupTrack: -1,
          clips: [],
        },
        0,
        set.tempo,
      ),
    ],
  );
  const preHear = el(
    'PreHearTrack',
    [],
    [
      value('LomId', 0),
      names('Master', ''),
      deviceChain(
        ids,
        {
          kind: 'group',
          name: '',
          annotation: '',
          colour: 0,
          volume: 0.5,
          pan: 0,
          groupTrack: -1,
          clips: [],
        },
        0,
      ),
    ],
  );
  const scenes = el(
    'Scenes',
    [],
    set.scenes.map((scene, i) =>
      el('Scene', { Id: i }, [
        value('Name', scene.name),
        value('Annotation', ''),
        value('Color', -1),
        value('Tempo', set.tempo),
        value('IsTempoEnabled', false),
        value('TimeSignatureId', 201),
        value('IsTimeSignatureEnabled', false),
        value('LomId', 0),
        el('ClipSlotsListWrapper', { LomId: 0 }),
      ]),
    ),
  );
  const body = [
    value('OverwriteProtectionNumber', 2816),
    value('LomId', 0),
    value('LomIdView', 0),
    el('Tracks', [], tracks),
    master,
    preHear,
    scenes,
    el(
      'Transport',
      [],
      [
        value('PhaseNudgeTempo', 10),
        value('LoopOn', false),
        value('LoopStart', 0),
        value('LoopLength', set.loopBeats),
        value('LoopIsSongStart', false),
        value('CurrentTime', 0),
        value('PunchIn', false),
        value('PunchOut', false),
        value('DrawMode', false),
      ],
    ),
    value('GlobalQuantisation', 4),
    value('AutoQuantisation', 0),
    el(
      'Grid',
      [],
      [
        value('FixedNumerator', 1),
        value('FixedDenominator', 16),
        value('GridIntervalPixel', 20),
        value('Ntoles', 2),
        value('SnapToGrid', true),
        value('Fixed', true),
      ],
    ),
  ];
  // The next free identifier is known only once every target has taken one.
  const root = el(
    'Ableton',
    [
      ['MajorVersion', '5'],
      ['MinorVersion', '12.0_12120'],
      ['SchemaChangeCount', '4'],
      ['Creator', 'Kestrin Ableton Export'],
      ['Revision', ''],
    ],
    [el('LiveSet', [], [value('NextPointeeId', ids.next), ...body])],
  );
  return writeXml(root);
}
