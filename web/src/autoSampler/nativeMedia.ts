// The note recorder's media inside the desktop window, over the native capture plugin: the web
// engine there lists inputs but its media recorder records nothing, so the input is opened,
// metered, monitored and recorded by the plugin behind the same surface (`getUserMedia`, a media
// recorder, a level graph), and each note's take is read back as WAV bytes and removed.
//
// A note's take lives in `usb-recordings/auto-sampler/`: one that is cancelled (the page left,
// the session stopped) is cancelled in the plugin and its files removed, and whatever an earlier
// run left there is swept away before the first input opens. A take whose input fails or goes
// quiet fails its note with a capture error, which the run loop shows as an audio failure.
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';
import type { CaptureClient, ChannelMeter, InputRow, TakeSummary } from '../recorder/captureClient';
import type { MediaDeviceLike } from './audioInputs';
import type {
  LevelGraph,
  MediaDeps,
  MediaRecorderCtor,
  MediaRecorderLike,
  MediaStreamLike,
} from './noteRecorder';

export interface NativeMediaFiles {
  /** The recordings folder's path. */
  recordingsDir(): Promise<string>;
  makeFolder(path: string): Promise<void>;
  /** The names of the files in a folder. */
  list(path: string): Promise<string[]>;
  readFile(path: string): Promise<Uint8Array>;
  remove(path: string): Promise<void>;
}

/** Takes of notes live in their own folder, never mistaken for the USB Recorder's takes. */
export const NOTE_TAKES_FOLDER = 'auto-sampler';
const METER_EVERY_MS = 50;
const STATUS_EVERY_MS = 250;

/** A failure of the native input, in words the run loop shows as an audio failure. */
export class CaptureInputError extends Error {
  constructor(detail: string) {
    super(`Audio input failed: ${detail}`);
    this.name = 'CaptureInputError';
  }
}

/** A capture refusal with the name of the media error it stands for, so the page words it so. */
function asMediaError(e: unknown): Error {
  const message = errorMessage(e);
  const name = message.includes('in use by another program')
    ? 'NotReadableError'
    : message.includes("isn't connected") ||
        message.includes('no default input') ||
        message.includes('no longer available')
      ? 'NotFoundError'
      : 'UnknownError';
  return Object.assign(new Error(message), { name });
}

// One opened input. Everything it asks of the plugin goes through one chain, in order: a take
// that is still starting when the input is let go is cancelled once it has started.
class NativeStream implements MediaStreamLike {
  private open = true;
  private chain: Promise<unknown> = Promise.resolve();
  /** The running take's parts are removed when the input is let go before it ends. */
  take: { cancelled: boolean } | null = null;

  constructor(
    readonly client: CaptureClient,
    readonly files: NativeMediaFiles,
  ) {}

  get isOpen(): boolean {
    return this.open;
  }

  /** Runs `step` after everything asked before it. */
  queue<T>(step: () => Promise<T>): Promise<T> {
    const run = this.chain.then(step);
    this.chain = run.catch(() => {});
    return run;
  }

  getTracks() {
    return [{ stop: () => this.release() }];
  }

  private release() {
    if (!this.open) return;
    this.open = false;
    const take = this.take;
    if (take) take.cancelled = true;
    void this.queue(async () => {
      if (take) await cancelTake(this);
      await this.client.close();
    }).catch(() => {});
  }
}

async function removeParts(files: NativeMediaFiles, summary: TakeSummary | null) {
  for (const p of summary?.parts ?? []) await files.remove(p.path).catch(() => {});
}

/** Cancels the running take and removes its files. */
async function cancelTake(stream: NativeStream) {
  await removeParts(stream.files, await stream.client.cancel().catch(() => null));
}

let takeNumber = 0;

function recorderClass(): MediaRecorderCtor {
  return class NativeMediaRecorder implements MediaRecorderLike {
    state = 'inactive';
    readonly mimeType = 'audio/wav';
    ondataavailable: ((event: { data: Blob }) => void) | null = null;
    onstart: ((event: unknown) => void) | null = null;
    onstop: ((event: unknown) => void) | null = null;
    onerror: ((event: unknown) => void) | null = null;
    private readonly stream: NativeStream;
    private readonly take = { cancelled: false };
    private watch: ReturnType<typeof setInterval> | null = null;
    private watching = false;

    static isTypeSupported = () => false;

    constructor(stream: MediaStreamLike) {
      if (!(stream instanceof NativeStream)) throw new Error('not a native capture stream');
      this.stream = stream;
    }

    private fail(e: unknown) {
      this.endWatch();
      if (this.state === 'inactive') return;
      this.state = 'inactive';
      this.onerror?.({ error: e });
    }

    // A note that failed keeps no take running and no file behind.
    private abandon(e: unknown) {
      if (this.state === 'inactive' || this.take.cancelled) return;
      this.take.cancelled = true;
      if (this.stream.take === this.take) this.stream.take = null;
      void this.stream.queue(() => cancelTake(this.stream)).catch(() => {});
      this.fail(e);
    }

    start() {
      if (this.state !== 'inactive') return;
      this.state = 'recording';
      const name = `${NOTE_TAKES_FOLDER}/note-${Date.now()}-${++takeNumber}.wav`;
      const { client, files } = this.stream;
      this.stream.take = this.take;
      void this.stream
        .queue(async () => {
          if (this.take.cancelled) return;
          await files.makeFolder(`${await files.recordingsDir()}/${NOTE_TAKES_FOLDER}`);
          await client.record(name);
        })
        .then(
          () => {
            if (this.take.cancelled) return;
            this.startWatch();
            this.onstart?.({});
          },
          (e: unknown) => {
            this.stream.take = null;
            this.fail(e);
          },
        );
    }

    // The input's own failures reach no event: the status says when it stopped.
    private startWatch() {
      this.watch = setInterval(() => {
        if (this.take.cancelled) return this.endWatch();
        if (this.watching) return;
        this.watching = true;
        void this.stream.client
          .status()
          .then((s) => {
            const problem =
              s.deviceError ??
              s.recorder?.fault ??
              (s.recorder?.deviceStopped ? 'the input stopped' : null) ??
              (s.session ? null : 'no input is open');
            if (problem && this.state === 'recording') this.abandon(new CaptureInputError(problem));
          })
          .catch(() => {})
          .finally(() => (this.watching = false));
      }, STATUS_EVERY_MS);
    }

    private endWatch() {
      if (this.watch !== null) clearInterval(this.watch);
      this.watch = null;
    }

    stop() {
      this.endWatch();
      if (this.state === 'inactive' || this.take.cancelled) return;
      this.state = 'inactive';
      const { client, files } = this.stream;
      void this.stream
        .queue(async () => {
          if (this.take.cancelled) return null;
          this.stream.take = null;
          return client.stop();
        })
        .then(async (summary) => {
          if (!summary) return;
          const parts = summary.parts;
          try {
            const bytes = parts.length ? await files.readFile(parts[0].path) : new Uint8Array();
            this.ondataavailable?.({ data: new Blob([bytes as BlobPart], { type: 'audio/wav' }) });
          } finally {
            await removeParts(files, summary);
          }
          this.onstop?.({});
        })
        .catch((e: unknown) => {
          this.onerror?.({ error: e });
          this.onstop?.({});
        });
    }
  };
}

// The level the browser page's analyser shows: the largest sample of the latest 256 frames (or
// their RMS) after the input gain, read from the plugin every 50 ms, one read at a time.
function meterGraph(stream: NativeStream, gain: number, monitor: boolean): LevelGraph {
  let rows: ChannelMeter[] = [];
  let g = gain;
  let busy = false;
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    stream.client
      .meters()
      .then((r) => void (rows = r))
      .catch(() => {})
      .finally(() => (busy = false));
  }, METER_EVERY_MS);
  const level = (pick: (m: ChannelMeter) => number | null) =>
    Math.min(1, g * Math.max(0, ...rows.map((m) => pick(m) ?? 0)));
  const setMonitor = (on: boolean) =>
    void stream
      .queue(async () => (stream.isOpen ? stream.client.monitor(on) : undefined))
      .catch((e: unknown) => log('warn', `[AutoSampler] Monitoring failed: ${errorMessage(e)}`));
  if (monitor) setMonitor(true);
  return {
    setGain: (v) => void (g = v),
    setMonitor,
    peak: () => level((m) => m.level),
    rms: () => level((m) => m.rms),
    disconnect: () => clearInterval(timer),
  };
}

const asDevice = (row: InputRow): MediaDeviceLike => ({
  deviceId: row.id,
  groupId: '',
  kind: 'audioinput',
  label: row.name,
});

/** Removes what earlier runs left in the notes' folder (a crash, a note cut off). */
async function sweep(files: NativeMediaFiles): Promise<void> {
  try {
    const folder = `${await files.recordingsDir()}/${NOTE_TAKES_FOLDER}`;
    for (const name of await files.list(folder).catch(() => []))
      if (name.toLowerCase().endsWith('.wav')) await files.remove(`${folder}/${name}`);
  } catch (e) {
    log('warn', `[AutoSampler] Could not clear old note takes: ${errorMessage(e)}`);
  }
}

/** `base` with its capture, recorder, level graph and input list taken from the plugin. */
export function nativeMediaDeps(
  client: CaptureClient,
  files: NativeMediaFiles,
  base: MediaDeps,
): MediaDeps {
  const find = async (id: string) => (await client.listInputs()).find((r) => r.id === id);
  let swept: Promise<void> | null = null;
  return {
    ...base,
    async getUserMedia(constraints) {
      swept ??= sweep(files);
      await swept;
      const audio = constraints.audio;
      const wanted =
        typeof audio === 'object' && audio && typeof audio.deviceId === 'object'
          ? (audio.deviceId as ConstrainDOMStringParameters).exact
          : undefined;
      const id = typeof wanted === 'string' ? wanted : undefined;
      const row = id ? await find(id) : (await client.listInputs()).find((r) => r.isDefault);
      if (!row)
        throw Object.assign(new Error('No audio input devices found'), { name: 'NotFoundError' });
      try {
        await client.open({
          deviceId: row.id,
          channelMap: row.maxInputChannels >= 2 ? [0, 1] : [0],
        });
      } catch (e) {
        throw asMediaError(e);
      }
      return new NativeStream(client, files);
    },
    MediaRecorder: recorderClass(),
    buildGraph: async (stream, gain, monitor) => {
      if (!(stream instanceof NativeStream)) throw new Error('not a native capture stream');
      return meterGraph(stream, gain, monitor);
    },
    labelOf: async (id) => (await find(id))?.name ?? '',
    listInputs: async () => (await client.listInputs()).map(asDevice),
  };
}
