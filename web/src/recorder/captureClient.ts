// The interface's one caller of the `vantorel-capture` plugin: one method per command, replies
// read into plain shapes (a reply that does not fit is an error, never a half-read value), every
// failure a `CaptureError` carrying the plugin's display text unchanged, since callers tell
// failures apart by fixed substrings of it.
import { callCommand } from '../platform/native';
import { listen } from '../platform/bridge';

const PLUGIN = 'plugin:vantorel-capture|';

export class CaptureError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CaptureError';
  }
}

export interface ProfileTrack {
  label: string;
  /** Zero-based input channels. */
  channels: number[];
}

export interface DeviceProfile {
  id: string;
  label: string;
  namePatterns: string[];
  tracks: ProfileTrack[];
}

export interface InputRow {
  id: string;
  key?: string;
  name: string;
  isDefault: boolean;
  /** Held by another program: listed, but it cannot be opened. */
  busy: boolean;
  maxInputChannels: number;
  sampleRates: number[];
  profile: DeviceProfile | null;
}

export interface SessionInfo {
  deviceName: string;
  inputChannels: number;
  recordedChannels: number;
  sampleRate: number;
}

export interface RecorderStatus {
  recording: boolean;
  armed: boolean;
  autoStopped: boolean;
  /** The input stopped during the take (unplugged, or it went quiet). */
  deviceStopped: boolean;
  path: string | null;
  framesWritten: number;
  seconds: number;
  dropouts: number;
  xruns: number | null;
  /** Frames the input's overruns lost during the take, where it reports them. */
  lostFrames: number | null;
  fault: string | null;
  ready: boolean;
}

export interface StatusReply {
  session: SessionInfo | null;
  recorder: RecorderStatus | null;
  deviceError: string | null;
}

export interface ChannelMeter {
  /** The largest level since the previous read. */
  peak: number | null;
  clipped: boolean;
  /** The largest level and the RMS of the latest 256 frames. */
  level: number | null;
  rms: number | null;
}

export interface TakePart {
  path: string;
  frames: number;
}

export interface TakeSummary {
  parts: TakePart[];
  channels: number;
  sampleRate: number;
  frames: number;
  droppedFrames: number;
  xruns: number | null;
  lostFrames: number | null;
  cancelled: boolean;
}

export interface RepairReport {
  repaired: boolean;
  frames: number;
}

export interface TakeOptions {
  maxFileBytes?: number;
  trigger?: { thresholdDb: number; preRollMs?: number };
  autoStop?: { thresholdDb: number; afterSeconds: number };
}

export interface CaptureClient {
  listInputs(): Promise<InputRow[]>;
  profiles(): Promise<DeviceProfile[]>;
  open(options: { deviceId: string; channelMap: number[] } | null): Promise<SessionInfo>;
  close(): Promise<TakeSummary | null>;
  status(): Promise<StatusReply>;
  meters(): Promise<ChannelMeter[]>;
  record(path: string, options?: TakeOptions): Promise<void>;
  stop(): Promise<TakeSummary>;
  /** Ends the take without draining what is still buffered; its parts stay on disk. */
  cancel(): Promise<TakeSummary>;
  /** Plays the open input on the system's output while on. */
  monitor(on: boolean): Promise<void>;
  recover(path: string): Promise<RepairReport>;
  recordingsDir(): Promise<string>;
  /** Subscribes to "inputsChanged" where a plugin sends it; the desktop plugin never does. */
  onInputsChanged(handler: () => void): Promise<() => void>;
}

// ---- reading replies ---------------------------------------------------------------------------

class Shape extends Error {}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) throw new Shape('an object');
  return v as Obj;
};
const arr = (v: unknown): unknown[] => {
  if (!Array.isArray(v)) throw new Shape('a list');
  return v;
};
const num = (v: unknown): number => {
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new Shape('a number');
  return v;
};
const numOr = (v: unknown, fallback: number): number =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;
const numOrNull = (v: unknown): number | null =>
  typeof v === 'number' && Number.isFinite(v) ? v : null;
const str = (v: unknown): string => {
  if (typeof v !== 'string') throw new Shape('a string');
  return v;
};
const strOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);

function readProfile(v: unknown): DeviceProfile {
  const o = obj(v);
  return {
    id: str(o.id),
    label: typeof o.label === 'string' ? o.label : '',
    namePatterns: arr(o.namePatterns ?? []).filter((p): p is string => typeof p === 'string'),
    tracks: arr(o.tracks ?? []).map((t) => {
      const r = obj(t);
      return {
        label: str(r.label),
        channels: arr(r.channels).map((c) => {
          const n = num(c);
          if (!Number.isInteger(n) || n < 0) throw new Shape('a channel number');
          return n;
        }),
      };
    }),
  };
}

export function readInputRow(v: unknown): InputRow {
  const o = obj(v);
  const max = num(o.maxInputChannels);
  return {
    id: str(o.id),
    ...(typeof o.key === 'string' ? { key: o.key } : {}),
    name: str(o.name),
    isDefault: o.isDefault === true,
    busy: o.busy === true,
    maxInputChannels: Number.isInteger(max) && max >= 0 ? max : 0,
    sampleRates: arr(o.sampleRates ?? []).filter((r): r is number => typeof r === 'number'),
    profile: o.profile == null ? null : readProfile(o.profile),
  };
}

function readSession(v: unknown): SessionInfo {
  const o = obj(v);
  return {
    deviceName: typeof o.deviceName === 'string' ? o.deviceName : '',
    inputChannels: num(o.inputChannels),
    recordedChannels: num(o.recordedChannels),
    sampleRate: num(o.sampleRate),
  };
}

function readRecorder(v: unknown): RecorderStatus {
  const o = obj(v);
  return {
    recording: o.recording === true,
    armed: o.armed === true,
    autoStopped: o.autoStopped === true,
    deviceStopped: o.deviceStopped === true,
    path: strOrNull(o.path),
    framesWritten: numOr(o.framesWritten, 0),
    seconds: numOr(o.seconds, 0),
    dropouts: numOr(o.dropouts, 0),
    xruns: numOrNull(o.xruns),
    lostFrames: numOrNull(o.lostFrames),
    fault: strOrNull(o.fault),
    ready: o.ready === true,
  };
}

export function readSummary(v: unknown): TakeSummary {
  const o = obj(v);
  return {
    parts: arr(o.parts).map((p) => {
      const r = obj(p);
      return { path: str(r.path), frames: numOr(r.frames, 0) };
    }),
    channels: numOr(o.channels, 0),
    sampleRate: numOr(o.sampleRate, 0),
    frames: numOr(o.frames, 0),
    droppedFrames: numOr(o.droppedFrames, 0),
    xruns: numOrNull(o.xruns),
    lostFrames: numOrNull(o.lostFrames),
    cancelled: o.cancelled === true,
  };
}

/** The plugin's error as a `CaptureError` with its display text. */
export function captureError(e: unknown): CaptureError {
  if (e instanceof CaptureError) return e;
  if (typeof e === 'string') return new CaptureError(e);
  if (e instanceof Error) return new CaptureError(e.message);
  return new CaptureError(String(e));
}

/** A bridge call: the page's own, or a test's. */
export type CaptureInvoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

async function call<T>(
  invoke: CaptureInvoke,
  command: string,
  args: Record<string, unknown>,
  read: (v: unknown) => T,
) {
  let reply: unknown;
  try {
    reply = await invoke(PLUGIN + command, args);
  } catch (e) {
    throw captureError(e);
  }
  try {
    return read(reply);
  } catch (e) {
    if (e instanceof Shape) throw new CaptureError(`the ${command} reply is not ${e.message}`);
    throw e;
  }
}

/** The client over the command bridge. */
export function nativeCaptureClient(invoke: CaptureInvoke = callCommand): CaptureClient {
  const c = <T>(command: string, args: Record<string, unknown>, read: (v: unknown) => T) =>
    call(invoke, command, args, read);
  return {
    listInputs: () => c('list_inputs', {}, (v) => arr(v).map(readInputRow)),
    profiles: () => c('profiles', {}, (v) => arr(v).map(readProfile)),
    open: (options) => c('open', { options }, readSession),
    close: () => c('close', {}, (v) => (v == null ? null : readSummary(v))),
    status: () =>
      c('status', {}, (v) => {
        const o = obj(v);
        return {
          session: o.session == null ? null : readSession(o.session),
          recorder: o.recorder == null ? null : readRecorder(o.recorder),
          deviceError: strOrNull(o.deviceError),
        };
      }),
    meters: () =>
      c('meters', {}, (v) =>
        arr(v).map((m) => {
          const o = obj(m);
          return {
            peak: numOrNull(o.peak),
            clipped: o.clipped === true,
            level: numOrNull(o.level),
            rms: numOrNull(o.rms),
          };
        }),
      ),
    record: (path, options = {}) => c('record', { options: { path, ...options } }, () => undefined),
    stop: () => c('stop', {}, readSummary),
    cancel: () => c('cancel', {}, readSummary),
    monitor: (on) => c('monitor', { enabled: on }, () => undefined),
    recover: (path) =>
      c('recover', { path }, (v) => {
        const o = obj(v);
        return { repaired: o.repaired === true, frames: numOr(o.frames, 0) };
      }),
    recordingsDir: () => c('recordings_dir', {}, str),
    async onInputsChanged(handler) {
      // The desktop plugin serves neither registration; the 3-second poll stands in for it.
      for (const command of ['register_listener', 'registerListener']) {
        try {
          await invoke(PLUGIN + command, { event: 'inputsChanged', handler: 0 });
          return listen('plugin:vantorel-capture:inputsChanged', () => handler());
        } catch {
          // The next form, else none.
        }
      }
      return () => {};
    },
  };
}
