// The Live Set export's third stage: the set's XML, with the smallest complete set of
// elements around the tracks, clips and Simplers it must hold.
import {
  DRUM_RACK_NOTES,
  type Clip,
  type ClipNote,
  type SetScene,
  type Track,
} from './liveSetTracks';
import type { LiveSetPad } from './liveSetPads';
import { el, value, writeXml, type XmlElement } from './xml';

const FIRST_POINTEE_ID = 16384;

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

export function liveSetXml(set: {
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
