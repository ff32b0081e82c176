// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { EditorAction } from '../../sampleEditor/actions';
import type { SoundMetadata } from '../../sampler/metadata';
import { initialDocument, type SampleEntry } from '../../sampleEditor/document';
import { openReplacePrompt } from '../../sampleEditor/loadFlows';
import { editorModeOf, openSlotInEditor, planEditorOpen, type EditorOpenPlan } from './editorOpen';
import type { Notice } from './sendFiles';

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

describe('the questions before a slot opens in the Sample Editor', () => {
  interface Run {
    asked: string[];
    handed: EditorOpenPlan[];
    notices: Notice[];
    reads: number;
    opened: boolean;
  }
  async function run(o: {
    metadata: SoundMetadata | null;
    remembered?: unknown[];
    editorHolds?: boolean;
    answers?: boolean[];
  }): Promise<Run> {
    const r: Run = { asked: [], handed: [], notices: [], reads: 0, opened: false };
    const answers = [...(o.answers ?? [])];
    const empty = initialDocument();
    // A sample the user is working on in One Shot.
    const editor = o.editorHolds
      ? { ...empty, mode: 'single' as const, singleFile: { name: 'Pad.wav' } as SampleEntry }
      : empty;
    r.opened = await openSlotInEditor(
      { slot: 12, nodeId: 77, size: pcm.length, name: 'Keys' },
      'EP-SERIAL',
      {
        product: 'EP-40',
        getFileMetadata: async () =>
          o.metadata && { samplerate: 46875, channels: 1, format: 's16', ...o.metadata },
        zoneState: async () => ({
          ...(o.remembered ? { regions: o.remembered } : {}),
          zonesMissing: !o.remembered,
          zonesUnknown: false,
          mapped: !!o.remembered,
        }),
        confirm: async (q) => {
          r.asked.push(`${q.title} ${q.message} [${q.confirmLabel}]`);
          return answers.shift() ?? false;
        },
        replacePrompt: (file, kind) => openReplacePrompt(editor, file, kind),
        confirmReplace: async (p) => {
          r.asked.push(`${p.title} ${p.text} [${p.confirmLabel}]`);
          return answers.shift() ?? false;
        },
        read: async () => {
          r.reads++;
          return pcm;
        },
        hand: (plan) => r.handed.push(plan),
        notify: (n) => r.notices.push(n),
      },
    );
    return r;
  }
  const ONE_SAMPLE =
    "Open as One Sample? Teenage Engineering's EP-40 firmware doesn't send multisample zones back over USB, and Kestrin doesn't have a copy of this one's zones, so a copy would lose them. [Open Anyway]";
  const origin = (plan: EditorOpenPlan) => plan.actions.find((a) => a.type === 'SET_DEVICE_ORIGIN');
  const modeOf = (plan: EditorOpenPlan) =>
    plan.actions.flatMap((a) => (a.type === 'SET_MODE' ? [a.mode] : []));

  it.each([
    {
      what: 'a multisample without zones, declined',
      metadata: { 'sample.mode': 'multi' },
      answers: [false],
      asked: [ONE_SAMPLE],
      mode: null,
    },
    {
      what: 'a multisample without zones, opened anyway as one sample',
      metadata: { 'sample.mode': 'multi' },
      answers: [true],
      asked: [ONE_SAMPLE],
      mode: 'single',
    },
    {
      what: 'a multisample whose zones the zone map remembers',
      metadata: { 'sample.mode': 'multi' },
      remembered: [region(0, 200, 0, 59, 48), region(200, 400, 60, 127, 72)],
      asked: [],
      mode: 'multisample',
    },
    {
      what: 'a one-shot over the editor’s sample, kept',
      metadata: {},
      editorHolds: true,
      answers: [false],
      asked: [
        'Replace Current Sample? Loading the sample "Keys" replaces the sample in the editor and renames the preset to match. [Replace 1 Sample]',
      ],
      mode: null,
    },
    {
      what: 'a multisample over the editor’s sample, replaced',
      metadata: { 'sample.mode': 'multi', regions: [region(0, 400, 0, 127, 60)] },
      editorHolds: true,
      answers: [true],
      asked: [
        'Replace Current Sample? Loading the multisample "Keys" replaces the sample in the editor and renames the preset to match. [Replace 1 Sample]',
      ],
      mode: 'multisample',
    },
    { what: 'a one-shot into an empty editor', metadata: {}, asked: [], mode: 'single' },
  ])('$what', async ({ metadata, remembered, editorHolds, answers, asked, mode }) => {
    const r = await run({ metadata, remembered, editorHolds, answers });
    expect(r.asked).toEqual(asked);
    expect(r.opened).toBe(mode !== null);
    // Nothing is read from the device before every question is answered yes.
    expect(r.reads).toBe(mode === null ? 0 : 1);
    expect(r.handed.map(modeOf)).toEqual(mode === null ? [] : [[mode]]);
    if (mode === 'single' && metadata['sample.mode'])
      expect(origin(r.handed[0])).toMatchObject({ origin: { zonesNotReported: true } });
    if (remembered) expect(loads(r.handed[0].actions)).toHaveLength(2);
  });

  it('refuses a slot whose settings did not read in full, without asking', async () => {
    const r = await run({ metadata: null });
    expect(r.opened).toBe(false);
    expect(r.asked).toEqual([]);
    expect(r.notices.map((n) => n.message)).toEqual([
      "Slot 12 didn't open because its settings didn't read in full from the device, so Kestrin can't tell whether it's a multisample. Try again.",
    ]);
  });
});
