import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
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
      'Connect your EP-40 to send samples',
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
