import { describe, expect, it } from 'vitest';
import type { EditorAction } from '../../sampleEditor/actions';
import type { SoundMetadata } from '../../sampler/metadata';
import { editorModeOf, planEditorOpen } from './editorOpen';

const FRAMES = 400;
// Mono s16 frames counting up, so each zone's slice shows where it was cut.
const pcm = new Uint8Array(new Int16Array(Array.from({ length: FRAMES }, (_, i) => i)).buffer);

const region = (start: number, end: number, lo: number, hi: number, root: number) => ({
  'sample.start': start,
  'sample.end': end,
  'sample.lokey': lo,
  'sample.hikey': hi,
  'sound.rootnote': root,
});

const open = (metadata: SoundMetadata) =>
  planEditorOpen({
    slot: 12,
    nodeId: 77,
    name: 'Keys',
    serial: 'EP-SERIAL',
    model: 'EP-40',
    metadata: { samplerate: 46875, channels: 1, format: 's16', ...metadata },
    pcm,
  });

const loads = (actions: EditorAction[]) =>
  actions.flatMap((a) => (a.type === 'LOAD_FILE' ? [a] : []));

describe('opening a slot in the Sample Editor', () => {
  it.each([
    {
      what: 'zones on the default splits are kept as they are',
      regions: [region(0, 200, 0, 50, 48), region(200, 400, 51, 127, 60)],
      overrides: [undefined, undefined],
      adjusted: false,
    },
    {
      what: 'a moved split becomes the lower zone’s override',
      regions: [region(200, 400, 56, 127, 60), region(0, 200, 0, 55, 48)],
      overrides: [undefined, 55],
      adjusted: false,
    },
    {
      what: 'a gap below the first zone is closed and reported',
      regions: [region(0, 200, 10, 50, 48), region(200, 400, 51, 127, 60)],
      overrides: [undefined, undefined],
      adjusted: true,
    },
    {
      what: 'two zones sharing a root note are reported',
      regions: [region(0, 200, 0, 60, 60), region(200, 400, 61, 127, 60)],
      overrides: [60, undefined],
      adjusted: true,
    },
  ])('$what', ({ regions, overrides, adjusted }) => {
    const plan = open({ 'sample.mode': 'multi', regions });
    expect(plan.zonesAdjusted).toBe(adjusted);
    const files = loads(plan.actions);
    expect(files.map((f) => f.hikeyOverride)).toEqual(overrides);
    expect(files.map((f) => f.rootNoteOverride)).toEqual(regions.map((r) => r['sound.rootnote']));
    // Each zone holds its own part of the data.
    expect(files.map((f) => f.audioBuffer?.length)).toEqual([200, 200]);
    expect(plan.actions).toContainEqual({ type: 'SET_MODE', mode: 'multisample' });
    expect(plan.actions).toContainEqual({
      type: 'SET_TNGE_METADATA',
      metadata: expect.objectContaining({ 'sample.mode': 'multi', 'sound.playmode': 'key' }),
    });
  });

  it.each([
    {
      what: 'a multisample with its zones',
      metadata: { 'sample.mode': 'multi', regions: [region(0, 400, 0, 127, 60)] },
      zonesNotReported: undefined,
    },
    {
      what: 'a multisample whose zones the device did not send',
      metadata: { 'sample.mode': 'multi' },
      zonesNotReported: true,
    },
    { what: 'a one-shot', metadata: {}, zonesNotReported: undefined },
  ])('carries the slot it came from: $what', ({ metadata, zonesNotReported }) => {
    const { actions } = open(metadata);
    expect(actions.at(-1)).toEqual({
      type: 'SET_DEVICE_ORIGIN',
      origin: {
        slot: 12,
        nodeId: 77,
        deviceSerial: 'EP-SERIAL',
        deviceModel: 'EP-40',
        ...(zonesNotReported ? { zonesNotReported } : {}),
      },
    });
    expect(actions).toContainEqual({ type: 'SET_PRESET_NAME', name: 'Keys' });
    expect(actions[0]).toEqual({ type: 'CLEAR_ALL_FILES' });
  });

  it.each([
    [{ 'sample.mode': 'multi' }, 'multisample'],
    [{ 'sound.playmode': 'loop' }, 'loop'],
    [{ 'sound.loopstart': 10, 'sound.loopend': 300 }, 'loop'],
    [{ 'sound.playmode': 'oneshot', 'sound.loopstart': 10, 'sound.loopend': 300 }, 'single'],
    [{ 'sound.playmode': 'legato' }, 'pitched'],
    [{}, 'single'],
  ])('settings %j open in %s mode', (metadata, mode) => {
    expect(editorModeOf(metadata as SoundMetadata)).toBe(mode);
  });

  it('refuses a slot with no audio', () => {
    expect(() =>
      planEditorOpen({
        slot: 1,
        nodeId: 1,
        name: 'x',
        serial: null,
        metadata: {},
        pcm: new Uint8Array(0),
      }),
    ).toThrow();
  });
});
