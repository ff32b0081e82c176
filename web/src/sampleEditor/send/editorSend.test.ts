import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import { MILESTONES } from '../../onboarding/checklist';
import { setAnalyticsClient } from '../../platform/analytics';
import type { PendingSample } from '../../deviceTools/pending';
import { initialDocument, type EditorDocument } from '../document';
import { buildSampleFile } from './buildSample';
import {
  saveSample,
  sendControlState,
  sendToDevice,
  type Notice,
  type SendTarget,
} from './editorSend';
import { entry } from './testFixtures';
import { trimToFitAction } from './trimToFit';
import { fitMorePlan } from './fitMore';

function doc(extra: Partial<EditorDocument> = {}): EditorDocument {
  const d = initialDocument();
  return {
    ...d,
    mode: 'single',
    presetName: 'Bass',
    outputSettings: { ...d.outputSettings, sampleRate: 44100 },
    singleFile: entry('bass', 48),
    ...extra,
  };
}

const connected: SendTarget = { isConnected: true, isDemo: false, product: 'EP-133' };

function deps(answer: 'anyway' | 'turn-off' | null = 'anyway') {
  const notices: Notice[] = [];
  const handed: PendingSample[] = [];
  const saved: string[] = [];
  let turnedOff = 0;
  const backend = fakeAudioBackend();
  return {
    notices,
    handed,
    saved,
    turnedOff: () => turnedOff,
    askPitch: async () => answer,
    turnOffDoubleSpeed: () => void turnedOff++,
    notify: (n: Notice) => notices.push(n),
    handOver: (p: PendingSample) => handed.push(p),
    build: (d: EditorDocument) => buildSampleFile(d, { backend, random: () => 0.5 }),
    save: async (_: Uint8Array, name: string) => {
      saved.push(name);
      return { result: 'saved' as const, path: `/tmp/${name}` };
    },
  };
}

describe('Send to Device', () => {
  it.each([
    [
      'no samples',
      doc({ singleFile: null }),
      connected,
      'No Samples',
      'Load samples before sending to device',
    ],
    [
      'not connected, model unknown',
      doc(),
      { isConnected: false, isDemo: false, product: null },
      'Device Not Connected',
      'Connect your EP to send samples',
    ],
    [
      'not connected, opened from an EP-40',
      doc({ deviceOrigin: { slot: 3, deviceModel: 'EP-40' } }),
      { isConnected: false, isDemo: false, product: null },
      'Device Not Connected',
      'Connect your EP-40 Riddim to send samples',
    ],
    [
      'the demo device',
      doc(),
      { isConnected: true, isDemo: true, product: 'EP-133' },
      'Device Not Connected',
      "The demo device can't receive samples. Connect your EP to send.",
    ],
  ] as const)('refuses with %s', async (_, d, target, title, message) => {
    const x = deps();
    expect(await sendToDevice(d, target, x)).toBe(false);
    expect(x.notices).toEqual([expect.objectContaining({ title, message })]);
    expect(x.handed).toEqual([]);
  });

  it('hands the built sample with its device origin to the File Manager', async () => {
    const x = deps();
    const origin = { slot: 905, nodeId: 77, deviceSerial: 'ABC1234', deviceModel: 'EP-133' };
    expect(await sendToDevice(doc({ deviceOrigin: origin }), connected, x)).toBe(true);
    expect(x.handed[0]).toMatchObject({
      sampleName: 'Bass',
      channels: 1,
      sampleRate: 44100,
      format: 's16',
      originSlot: 905,
      originNodeId: 77,
      originDeviceSerial: 'ABC1234',
      originDeviceModel: 'EP-133',
    });
  });

  it.each([
    ['turn-off', false, 1, ['Double Speed Off']],
    [null, false, 0, []],
    ['anyway', true, 0, []],
  ] as const)(
    'asks the pitch question under Double Speed: %s',
    async (answer, sent, offs, titles) => {
      const x = deps(answer);
      const d = doc();
      const slow = {
        ...d,
        globalParams: { ...d.globalParams, pitch: -12 },
        outputSettings: { ...d.outputSettings, sampleRate: 22050, pitchShiftOctaves: 1 },
      };
      expect(await sendToDevice(slow, connected, x)).toBe(sent);
      expect([x.handed.length, x.turnedOff()]).toEqual([sent ? 1 : 0, offs]);
      expect(x.notices.map((n) => n.title)).toEqual(titles);
    },
  );

  it.each([
    [
      { isConnected: false, isDemo: false, product: null },
      'Connect your EP device via USB MIDI to send directly.',
    ],
    [{ isConnected: true, isDemo: true, product: 'EP-133' }, 'Connect your EP to send.'],
  ])('disables the control with a hint %#', (target, hint) => {
    expect(sendControlState(doc(), target, false)).toEqual({ disabled: true, hint });
  });
});

describe('Save Sample', () => {
  it('saves "<name>.wav", "Sample.wav" for an empty name', async () => {
    const x = deps();
    expect(await saveSample(doc(), x)).toBe(true);
    expect(await saveSample(doc({ presetName: '  ' }), x)).toBe(true);
    expect(x.saved).toEqual(['Bass.wav', 'Sample.wav']);
    expect(x.notices.map((n) => n.title)).toEqual(['Sample Saved', 'Sample Saved']);
  });

  it.each([
    ['nothing loaded', doc({ singleFile: null }), 'No Samples', 'Load samples before saving'],
    ['a failing save', doc(), 'Error', 'disk full'],
  ])('reports %s', async (_, d, title, message) => {
    const x = { ...deps(), save: async () => Promise.reject(new Error('disk full')) };
    expect(await saveSample(d, x)).toBe(false);
    expect(x.notices).toEqual([expect.objectContaining({ title, message })]);
  });
});

describe('the activity of a multisample', () => {
  it.each([
    ['kit', 10, { zones: 8, playback_mode: 'oneshot' }],
    ['multisample', 3, { zones: 3, playback_mode: 'key' }],
    ['single', 1, undefined],
  ] as const)('a saved %s of %i', async (mode, n, event) => {
    const created: unknown[] = [];
    const x = { ...deps(), created: (e: unknown) => created.push(e) };
    const d = doc({
      mode,
      multisampleFiles: Array.from({ length: n }, (_, i) => entry(`s${i}`, 40 + i)),
    });
    expect(await saveSample(d, x)).toBe(true);
    expect(created).toEqual(event ? [event] : []);
  });

  it('records the first sample and first export once, and only with consent', async () => {
    localStorage.clear();
    const tracked: string[] = [];
    let consent = false;
    setAnalyticsClient({
      track: (name) => void tracked.push(name),
      trackError: () => {},
      canCapture: () => consent,
      settings: async () => null,
    });
    try {
      const kit = doc({ mode: 'kit', multisampleFiles: [entry('a', 40), entry('b', 41)] });
      const single = doc({ singleFile: entry('one', 48) });
      await saveSample(kit, deps());
      expect([localStorage.getItem(MILESTONES.firstSample), tracked]).toEqual([null, []]);
      consent = true;
      await saveSample(single, deps());
      expect(tracked).toEqual([]);
      await saveSample(kit, deps());
      await saveSample(kit, deps());
      expect(tracked).toEqual(['first_sample_created', 'first_export_completed']);
      expect(localStorage.getItem(MILESTONES.firstExport)).toBe('true');
    } finally {
      setAnalyticsClient(null);
      localStorage.clear();
    }
  });
});

describe('trim to fit', () => {
  it.each([
    ['a 25 s sample', 0, 25, 20],
    ['a 100 s sample at double speed', 1, 100, 80],
    ['a sample that fits', 0, 10, undefined],
  ])('%s', (_, octaves, seconds, out) => {
    const d = doc({ singleFile: entry('long', 48, Math.round(seconds * 44100)) });
    const action = trimToFitAction({
      ...d,
      outputSettings: { ...d.outputSettings, pitchShiftOctaves: octaves },
    });
    const updates = action?.type === 'UPDATE_FILE' ? action.updates : undefined;
    expect(updates?.outPoint).toEqual(out === undefined ? undefined : expect.closeTo(out, 6));
  });

  it('moves the last assigned sample of a multisample, never before its in point', () => {
    const d = doc({
      mode: 'multisample',
      multisampleFiles: [
        entry('a', 40, 44100 * 25),
        entry('b', 52, 44100 * 10, { inPoint: 6 }),
        entry('c', 60, 44100 * 30, { assigned: false }),
      ],
    });
    expect(trimToFitAction(d)).toMatchObject({ index: 1, updates: { outPoint: 6 } });
  });
});

describe('Fit More', () => {
  it.each([
    [
      'pitch 0 takes Double Speed at half the Mid rate',
      0,
      2,
      1,
      16000,
      '882 KB',
      '160 KB',
      '82% smaller',
    ],
    [
      'pitch -1 cannot take the octave: mono at Mid',
      -1,
      2,
      0,
      32000,
      '882 KB',
      '320 KB',
      '64% smaller',
    ],
  ] as const)('%s', (_, pitch, channels, octaves, rate, oldSize, newSize, savings) => {
    const d = doc({ singleFile: entry('s', 48, 44100 * 5) });
    const plan = fitMorePlan({
      ...d,
      globalParams: { ...d.globalParams, pitch },
      outputSettings: { ...d.outputSettings, channels },
    });
    expect(plan).toEqual({
      action: { type: 'APPLY_FIT_MORE', sampleRate: rate, channels: 1, pitchShiftOctaves: octaves },
      oldSize,
      newSize,
      savings,
    });
  });
});
