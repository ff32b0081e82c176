// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { projectWith } from '../../../test-support/projects/projectFixture';
import { readZip } from '../../platform/zip';
import { expandProject } from '../playback/events';
import { buildMidiZip, midiFiles, NO_PAD_EVENTS } from './midiExport';
import { midiFileName, midiTitle, midiZipName } from './names';
import { toSmfTicks, writeSmf } from './smf';

const ZIP_LIMITS = { maxEntries: 100, maxEntryBytes: 1 << 20, maxTotalBytes: 1 << 24 };
const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));

describe('the Standard MIDI File writer', () => {
  it('writes the hand-computed bytes', () => {
    const bytes = writeSmf({
      tempo: 120,
      tempoTrackName: 'T',
      noteTrackName: 'N',
      notes: [
        { tick: 0, length: 1, pitch: 60, velocity: 100 },
        { tick: 201, length: 0, pitch: 200, velocity: 0 },
      ],
    });
    expect([...bytes]).toEqual([
      ...ascii('MThd'),
      0,
      0,
      0,
      6,
      0,
      1,
      0,
      2,
      0,
      0x80,
      ...ascii('MTrk'),
      0,
      0,
      0,
      16,
      0x00,
      0xff,
      0x03,
      1,
      ...ascii('T'),
      0x00,
      0xff,
      0x51,
      3,
      0x07,
      0xa1,
      0x20,
      0x00,
      0xff,
      0x2f,
      0x00,
      ...ascii('MTrk'),
      0,
      0,
      0,
      26,
      0x00,
      0xff,
      0x03,
      1,
      ...ascii('N'),
      0x00,
      0x90,
      60,
      100,
      0x01,
      0x80,
      60,
      0,
      // 200 ticks later as a variable-length quantity; pitch clamped to 127, velocity to 1,
      // and a length of 0 still lasts 1 tick.
      0x81,
      0x48,
      0x90,
      127,
      1,
      0x01,
      0x80,
      127,
      0,
      0x00,
      0xff,
      0x2f,
      0x00,
    ]);
  });

  it('puts note-offs before note-ons at one tick, so a repeated note strikes again', () => {
    const bytes = writeSmf({
      tempo: 120,
      tempoTrackName: '',
      noteTrackName: '',
      notes: [
        { tick: 0, length: 4, pitch: 60, velocity: 100 },
        { tick: 4, length: 4, pitch: 60, velocity: 100 },
      ],
    });
    const tail = [...bytes.subarray(bytes.length - 20)];
    expect(tail).toEqual([
      0x00, 0x90, 60, 100, 0x04, 0x80, 60, 0, 0x00, 0x90, 60, 100, 0x04, 0x80, 60, 0, 0x00, 0xff,
      0x2f, 0x00,
    ]);
  });

  it.each([
    [0, 0],
    [1, 1],
    [96, 128],
    [24, 32],
    [384, 512],
  ])('project tick %i is file tick %i', (tick, smf) => {
    expect(toSmfTicks(tick)).toBe(smf);
  });
});

describe('the MIDI export', () => {
  const project = projectWith({
    patterns: {
      a01: {
        notes: [
          [0, 1, 60, 100, 1],
          [96, 12, 200, 0, 0],
        ],
      },
      b01: { notes: [[48, 3, 64, 90, 24]] },
      a02: { notes: [[0, 1, 62, 100, 24]] },
    },
    scenes: [
      [1, 1, 0, 0],
      [2, 0, 0, 0],
    ],
    pads: {
      a: [
        [1, 5],
        [12, 6],
      ],
      b: [[3, 7]],
    },
    bpm: 120,
  });
  project.name = 'My Song!';
  project.groups.a[0].soundName = 'Kick <1>';
  const events = expandProject(project);

  it('names pads and files as the sampler labels them', () => {
    expect(midiTitle('a', 1, 'Kick <1>')).toBe('A Pad7 - Kick _1_');
    expect(midiFileName('a', 12, undefined)).toBe('A_PadENTER_Unknown.mid');
    expect(midiZipName('My Song!')).toBe('My Song!_MIDI.zip');
    expect(midiZipName('')).toBe('MIDI.zip');
  });

  it('writes one file per pad with events; a 1-tick note lasts 1 file tick', () => {
    const files = midiFiles(project, events);
    expect(files.map((f) => f.name)).toEqual([
      'A_Pad7_Kick__1_.mid',
      'A_PadENTER_Unknown.mid',
      'B_Pad9_Unknown.mid',
    ]);
    const kick = files[0].data;
    // Tempo track then the note track named by the title; the first note lasts one tick.
    const text = new TextDecoder('latin1').decode(kick);
    expect(text).toContain('A Pad7 - Kick _1_ - Tempo');
    const on = kick.indexOf(0x90);
    expect([...kick.subarray(on, on + 7)]).toEqual([0x90, 60, 100, 0x01, 0x80, 60, 0]);
  });

  it('keeps to the chosen pads and scenes', () => {
    const files = midiFiles(project, events, {
      pads: [{ group: 'a', padNumber: 1 }],
      startScene: 2,
      endScene: 2,
    });
    expect(files.map((f) => f.name)).toEqual(['A_Pad7_Kick__1_.mid']);
    // Scene 2 starts at bar 2: tick 384 is file tick 512 (0x84 0x00).
    expect([...files[0].data.subarray(-13, -4)]).toEqual([
      0x84, 0x00, 0x90, 62, 100, 0x20, 0x80, 62, 0,
    ]);
  });

  it('zips the files, or says there is nothing to export', () => {
    const zip = buildMidiZip(project, events);
    if (!zip.ok) throw new Error(zip.error);
    expect(zip.value.name).toBe('My Song!_MIDI.zip');
    expect(readZip(zip.value.data, ZIP_LIMITS).map((f) => f.name)).toHaveLength(3);
    expect(buildMidiZip(project, events, { pads: [] })).toEqual({
      ok: false,
      error: NO_PAD_EVENTS,
    });
  });
});
