// The note recorder's media inside the desktop window, over the native capture plugin: the web
// engine there lists inputs but its media recorder records nothing, so the input is opened, metered
// and recorded by the plugin behind the same surface (`getUserMedia`, a media recorder, a level
// graph), and each note's take is read back as WAV bytes and removed.
import type { CaptureClient, InputRow } from '../recorder/captureClient';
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
  readFile(path: string): Promise<Uint8Array>;
  remove(path: string): Promise<void>;
}

/** Takes of notes live in their own folder, never mistaken for the USB Recorder's takes. */
export const NOTE_TAKES_FOLDER = 'auto-sampler';
const METER_EVERY_MS = 50;

class NativeStream implements MediaStreamLike {
  private open = true;
  constructor(
    readonly client: CaptureClient,
    readonly files: NativeMediaFiles,
  ) {}
  getTracks() {
    return [
      {
        stop: () => {
          if (!this.open) return;
          this.open = false;
          void this.client.close().catch(() => {});
        },
      },
    ];
  }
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
    private started: Promise<void> = Promise.resolve();

    static isTypeSupported = () => false;

    constructor(stream: MediaStreamLike) {
      if (!(stream instanceof NativeStream)) throw new Error('not a native capture stream');
      this.stream = stream;
    }

    private fail(e: unknown) {
      this.state = 'inactive';
      this.onerror?.({ error: e });
    }

    start() {
      if (this.state !== 'inactive') return;
      this.state = 'recording';
      const name = `${NOTE_TAKES_FOLDER}/note-${Date.now()}-${++takeNumber}.wav`;
      const { client, files } = this.stream;
      this.started = files
        .recordingsDir()
        .then((dir) => files.makeFolder(`${dir}/${NOTE_TAKES_FOLDER}`))
        .then(() => client.record(name))
        .then(
          () => this.onstart?.({}),
          (e: unknown) => this.fail(e),
        );
    }

    stop() {
      if (this.state === 'inactive') return;
      this.state = 'inactive';
      const { client, files } = this.stream;
      void this.started
        .then(() => client.stop())
        .then(async (summary) => {
          const parts = summary.parts;
          try {
            const bytes = parts.length ? await files.readFile(parts[0].path) : new Uint8Array();
            this.ondataavailable?.({ data: new Blob([bytes as BlobPart], { type: 'audio/wav' }) });
          } finally {
            for (const p of parts) await files.remove(p.path).catch(() => {});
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

function meterGraph(client: CaptureClient, gain: number): LevelGraph {
  let level = 0;
  let g = gain;
  const timer = setInterval(() => {
    client
      .meters()
      .then((rows) => {
        level = Math.min(1, g * Math.max(0, ...rows.map((r) => r.peak ?? 0)));
      })
      .catch(() => {});
  }, METER_EVERY_MS);
  return {
    setGain: (v) => void (g = v),
    // The plugin does not play its input; monitoring stays with the system's own mixer.
    setMonitor: () => {},
    peak: () => level,
    // The plugin meters peaks only, so its level stands for both.
    rms: () => level,
    disconnect: () => clearInterval(timer),
  };
}

const asDevice = (row: InputRow): MediaDeviceLike => ({
  deviceId: row.id,
  groupId: '',
  kind: 'audioinput',
  label: row.name,
});

/** `base` with its capture, recorder, level graph and input list taken from the plugin. */
export function nativeMediaDeps(
  client: CaptureClient,
  files: NativeMediaFiles,
  base: MediaDeps,
): MediaDeps {
  const find = async (id: string) => (await client.listInputs()).find((r) => r.id === id);
  return {
    ...base,
    async getUserMedia(constraints) {
      const audio = constraints.audio;
      const wanted =
        typeof audio === 'object' && audio && typeof audio.deviceId === 'object'
          ? (audio.deviceId as ConstrainDOMStringParameters).exact
          : undefined;
      const id = typeof wanted === 'string' ? wanted : undefined;
      const row = id ? await find(id) : (await client.listInputs()).find((r) => r.isDefault);
      if (!row)
        throw Object.assign(new Error('No audio input devices found'), { name: 'NotFoundError' });
      await client.open({ deviceId: row.id, channelMap: row.maxInputChannels >= 2 ? [0, 1] : [0] });
      return new NativeStream(client, files);
    },
    MediaRecorder: recorderClass(),
    buildGraph: async (_stream, gain) => meterGraph(client, gain),
    labelOf: async (id) => (await find(id))?.name ?? '',
    listInputs: async () => (await client.listInputs()).map(asDevice),
  };
}
