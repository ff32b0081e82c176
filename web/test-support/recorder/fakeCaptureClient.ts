// A scripted stand-in for the capture plugin: inputs, open failures by channel count, meters,
// status and takes are set by the test; every call is recorded by name.
import {
  CaptureError,
  type CaptureClient,
  type ChannelMeter,
  type InputRow,
  type RepairReport,
  type SessionInfo,
  type StatusReply,
  type TakeSummary,
} from '../../src/recorder/captureClient';

export function input(id: string, over: Partial<InputRow> = {}): InputRow {
  return {
    id,
    key: id,
    name: id,
    isDefault: false,
    maxInputChannels: 2,
    sampleRates: [48000],
    profile: null,
    ...over,
  };
}

export interface FakeCapture extends CaptureClient {
  calls: string[];
  openCalls: { deviceId: string; channelMap: number[] }[];
  inputs: InputRow[];
  /** Errors thrown by the next `listInputs` calls, in order. */
  listErrors: string[];
  /** Real channel counts by id; `open` refuses maps beyond them as the plugin does. */
  realChannels: Map<string, number>;
  openError: string | null;
  meterRows: ChannelMeter[];
  metersError: string | null;
  deviceError: string | null;
  fault: string | null;
  recordingNow: boolean;
  autoStopped: boolean;
  recorderReady: boolean;
  seconds: number;
  recordError: string | null;
  /** Holds `record` until released. */
  holdRecord: boolean;
  releaseRecord(): void;
  summary: TakeSummary;
  stopError: string | null;
  closeSummary: TakeSummary | null;
  recoverFrames: Map<string, number | string>;
  session: SessionInfo | null;
}

export function summaryOf(path: string, frames: number, over: Partial<TakeSummary> = {}) {
  return {
    parts: frames > 0 || over.parts ? [{ path, frames }] : [],
    channels: 2,
    sampleRate: 48000,
    frames,
    droppedFrames: 0,
    cancelled: false,
    ...over,
  } satisfies TakeSummary;
}

export function createFakeCapture(inputs: InputRow[] = [input('a')]): FakeCapture {
  let release: () => void = () => {};
  const fake: FakeCapture = {
    calls: [],
    openCalls: [],
    inputs,
    listErrors: [],
    realChannels: new Map(),
    openError: null,
    meterRows: [],
    metersError: null,
    deviceError: null,
    fault: null,
    recordingNow: false,
    autoStopped: false,
    recorderReady: true,
    seconds: 0,
    recordError: null,
    holdRecord: false,
    releaseRecord: () => release(),
    summary: summaryOf('take.wav', 48000),
    stopError: null,
    closeSummary: null,
    recoverFrames: new Map(),
    session: null,
    async listInputs() {
      fake.calls.push('list_inputs');
      const e = fake.listErrors.shift();
      if (e) throw new CaptureError(e);
      return fake.inputs.map((i) => ({ ...i }));
    },
    async profiles() {
      fake.calls.push('profiles');
      return [];
    },
    async open(o) {
      fake.calls.push('open');
      const options = o ?? { deviceId: '', channelMap: [] };
      fake.openCalls.push(options);
      if (fake.openError) throw new CaptureError(fake.openError);
      const real = fake.realChannels.get(options.deviceId);
      if (real !== undefined)
        for (const c of options.channelMap)
          if (c >= real)
            throw new CaptureError(
              `invalid capture configuration: channel ${c} doesn't exist on a ${real}-channel input`,
            );
      fake.session = {
        deviceName: options.deviceId,
        inputChannels: real ?? 2,
        recordedChannels: options.channelMap.length,
        sampleRate: 48000,
      };
      return fake.session;
    },
    async close() {
      fake.calls.push('close');
      const s = fake.session ? fake.closeSummary : null;
      fake.session = null;
      fake.closeSummary = null;
      return s;
    },
    async status(): Promise<StatusReply> {
      fake.calls.push('status');
      if (!fake.session) return { session: null, recorder: null, deviceError: null };
      return {
        session: fake.session,
        recorder: {
          recording: fake.recordingNow,
          armed: false,
          autoStopped: fake.autoStopped,
          path: null,
          seconds: fake.seconds,
          dropouts: 0,
          xruns: null,
          fault: fake.fault,
          ready: fake.recorderReady,
        },
        deviceError: fake.deviceError,
      };
    },
    async meters() {
      fake.calls.push('meters');
      if (fake.metersError) throw new CaptureError(fake.metersError);
      if (!fake.session) throw new CaptureError('no input is open');
      return fake.meterRows.map((m) => ({ ...m }));
    },
    async record() {
      fake.calls.push('record');
      if (fake.holdRecord) await new Promise<void>((r) => (release = r));
      if (fake.recordError) throw new CaptureError(fake.recordError);
      fake.recordingNow = true;
    },
    async stop() {
      fake.calls.push('stop');
      fake.recordingNow = false;
      if (fake.stopError) throw new CaptureError(fake.stopError);
      return fake.summary;
    },
    async recover(path): Promise<RepairReport> {
      fake.calls.push(`recover ${path}`);
      const r = fake.recoverFrames.get(path);
      if (typeof r === 'string') throw new CaptureError(r);
      return { repaired: true, frames: r ?? 0 };
    },
    async recordingsDir() {
      fake.calls.push('recordings_dir');
      return '/data/usb-recordings';
    },
    async onInputsChanged() {
      throw new CaptureError('Command register_listener not found');
    },
  };
  return fake;
}
