// A scripted stand-in for the capture plugin: inputs, open failures by channel count, meters,
// status and takes are set by the test; every call is recorded by name. Left alone it answers as
// the plugin does (`captureContract.ts` holds it to the same cases as the plugin in
// kestrin-headless), with these differences:
// - No audio flows. Meters are `meterRows` as set (silence on each recorded channel when null)
//   and never reset by a read; a take's length is `seconds` as set, and `stop` answers `summary`
//   as set (with the take's own path when the test set none).
// - Files: takes write nothing (their parts are only named), `recover` answers from
//   `recoverFrames` or the takes this fake recorded, and `recordingsDir` is a fixed path.
// - Faults happen only when the test sets them (`deviceError`, `fault`, the `…Error` fields);
//   nothing times out, nothing overruns, no input ever goes away by itself.
// - Keys are the ids the test gives; `open` takes a key only (the plugin also takes a name).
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

export const RECORDINGS_DIR = '/data/usb-recordings';
const BUSY_TEXT =
  'audio device error: The requested device is in use by another program. Close it there and try again.';

export function input(id: string, over: Partial<InputRow> = {}): InputRow {
  return {
    id,
    key: id,
    name: id,
    isDefault: false,
    busy: false,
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
  /** Real channel counts by id, where they differ from the listing's. */
  realChannels: Map<string, number>;
  openError: string | null;
  /** Null: a silent row per recorded channel. */
  meterRows: ChannelMeter[] | null;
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
  /** What `stop` answers; null: the take's own summary, empty at 0 seconds. */
  summary: TakeSummary | null;
  stopError: string | null;
  closeSummary: TakeSummary | null;
  recoverFrames: Map<string, number | string>;
  session: SessionInfo | null;
  monitoring: boolean;
  /** The path of the running take, relative to the recordings folder. */
  takePath: string | null;
}

export function summaryOf(path: string, frames: number, over: Partial<TakeSummary> = {}) {
  return {
    parts: frames > 0 || over.parts ? [{ path, frames }] : [],
    channels: 2,
    sampleRate: 48000,
    frames,
    droppedFrames: 0,
    xruns: null,
    lostFrames: null,
    cancelled: false,
    ...over,
  } satisfies TakeSummary;
}

export function createFakeCapture(inputs: InputRow[] = [input('a')]): FakeCapture {
  let release: () => void = () => {};
  const recorded = new Map<string, number>();
  const noInput = () => new CaptureError('no input is open');
  const endTake = (cancelled: boolean): TakeSummary => {
    const path = fake.takePath ?? '';
    fake.recordingNow = false;
    fake.takePath = null;
    const frames = Math.round(fake.seconds * (fake.session?.sampleRate ?? 48000));
    const own = summaryOf(`${RECORDINGS_DIR}/${path}`, frames, {
      channels: fake.session?.recordedChannels ?? 2,
      cancelled,
    });
    const summary = cancelled ? own : (fake.summary ?? own);
    recorded.set(path, summary.frames);
    return summary;
  };
  const fake: FakeCapture = {
    calls: [],
    openCalls: [],
    inputs,
    listErrors: [],
    realChannels: new Map(),
    openError: null,
    meterRows: null,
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
    summary: null,
    stopError: null,
    closeSummary: null,
    recoverFrames: new Map(),
    session: null,
    monitoring: false,
    takePath: null,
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
      const row = o
        ? fake.inputs.find((i) => i.id === o.deviceId)
        : fake.inputs.find((i) => i.isDefault);
      const options = o ?? { deviceId: row?.id ?? '', channelMap: [] };
      fake.openCalls.push(options);
      if (fake.session) {
        fake.session = null;
        if (fake.recordingNow) endTake(false);
      }
      fake.monitoring = false;
      if (fake.openError) throw new CaptureError(fake.openError);
      if (!row)
        throw new CaptureError(
          o
            ? `audio device error: input "${o.deviceId}" isn't connected`
            : 'audio device error: there is no default input',
        );
      if (row.busy) throw new CaptureError(BUSY_TEXT);
      const real = fake.realChannels.get(options.deviceId) ?? row.maxInputChannels;
      for (const c of options.channelMap)
        if (c >= real)
          throw new CaptureError(
            `invalid capture configuration: channel ${c} doesn't exist on a ${real}-channel input`,
          );
      fake.session = {
        deviceName: row.name,
        inputChannels: real,
        recordedChannels: options.channelMap.length || real,
        sampleRate: 48000,
      };
      return fake.session;
    },
    async close() {
      fake.calls.push('close');
      const running = fake.session && fake.recordingNow ? endTake(false) : null;
      const s = fake.session ? (fake.closeSummary ?? running) : null;
      fake.session = null;
      fake.closeSummary = null;
      fake.monitoring = false;
      return s;
    },
    async status(): Promise<StatusReply> {
      fake.calls.push('status');
      if (!fake.session) return { session: null, recorder: null, deviceError: null };
      const rate = fake.session.sampleRate;
      return {
        session: fake.session,
        recorder: {
          recording: fake.recordingNow && !fake.fault,
          armed: false,
          autoStopped: fake.autoStopped,
          deviceStopped: fake.recordingNow && fake.deviceError !== null,
          path: fake.recordingNow ? `${RECORDINGS_DIR}/${fake.takePath ?? ''}` : null,
          framesWritten: fake.recordingNow ? Math.round(fake.seconds * rate) : 0,
          seconds: fake.recordingNow ? fake.seconds : 0,
          dropouts: 0,
          xruns: null,
          lostFrames: null,
          fault: fake.fault,
          ready: fake.recorderReady,
        },
        deviceError: fake.deviceError,
      };
    },
    async meters() {
      fake.calls.push('meters');
      if (fake.metersError) throw new CaptureError(fake.metersError);
      if (!fake.session) throw noInput();
      const rows =
        fake.meterRows ??
        Array.from({ length: fake.session.recordedChannels }, () => ({
          peak: 0,
          clipped: false,
          level: 0,
          rms: 0,
        }));
      return rows.map((m) => ({ ...m }));
    },
    async monitor(on) {
      fake.calls.push(`monitor ${on}`);
      if (!fake.session) throw noInput();
      fake.monitoring = on;
    },
    async record(path) {
      fake.calls.push('record');
      if (fake.holdRecord) await new Promise<void>((r) => (release = r));
      if (fake.recordError) throw new CaptureError(fake.recordError);
      if (!fake.session) throw noInput();
      if (fake.recordingNow) throw new CaptureError('a take is already recording');
      fake.recordingNow = true;
      fake.takePath = path;
    },
    async stop() {
      fake.calls.push('stop');
      if (fake.stopError) {
        fake.recordingNow = false;
        throw new CaptureError(fake.stopError);
      }
      if (!fake.session) throw noInput();
      if (!fake.recordingNow) throw new CaptureError('no take is recording');
      return endTake(false);
    },
    async cancel() {
      fake.calls.push('cancel');
      if (!fake.session) throw noInput();
      if (!fake.recordingNow) throw new CaptureError('no take is recording');
      return endTake(true);
    },
    async recover(path): Promise<RepairReport> {
      fake.calls.push(`recover ${path}`);
      const r = fake.recoverFrames.get(path);
      if (typeof r === 'string') throw new CaptureError(r);
      if (r !== undefined) return { repaired: true, frames: r };
      const frames = recorded.get(path);
      if (frames !== undefined) return { repaired: false, frames };
      throw new CaptureError('No such file or directory (os error 2)');
    },
    async recordingsDir() {
      fake.calls.push('recordings_dir');
      return RECORDINGS_DIR;
    },
    async onInputsChanged() {
      throw new CaptureError('Command register_listener not found');
    },
  };
  return fake;
}
