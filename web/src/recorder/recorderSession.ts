// The USB Recorder page's model: start-up (profiles, the recordings folder, the takes index and
// its repair), recording a take into the index, finishing it, and every action on a take. It
// holds no views; the page renders its stores and shows its notices.
import type { AudioAsset } from '../audio';
import type { HandedFile } from '../sampleEditor/editorHandOver';
import { errorMessage } from '../platform/errors';
import { exportFile, resultVerb, type FolderStore } from '../platform/files';
import { fileStem } from '../platform/fileNames';
import { readLocal, removeLocal, writeLocal } from '../platform/localStore';
import { valueStore } from '../platform/valueStore';
import type { CaptureClient, InputRow, TakeSummary } from './captureClient';
import { CaptureController, type TakeReason } from './captureController';
import { decodeTake, encodeTakeWav, NOT_A_TAKE } from './takeAudio';
import { isPrintableTakeName, newTakeFileName, nextTakeName, takeIdOf } from './takeNames';
import { MAX_TAKE_NAME, TakesIndex, takeParts, type TakeRecord } from './takesIndex';
import { applyTrim, type TrimValue } from './trim';

export const INPUT_KEY = 'ks.usbRecorder.input';
export const PREFERRED_PROFILES = ['ep-133', 'ep-40', 'ep-1320', 'ep-136'];
export const LIBRARY_PACK = 'USB Recordings';
export const STEREO_ONLY =
  'The Library and the Sample Editor take mono or stereo. Record one pair of inputs to use this take there.';

export interface Notice {
  tone: 'red' | 'green' | 'yellow' | 'blue';
  title: string;
  message: string;
}

/** What Save to Library needs of the sample-pack store. */
export interface PackService {
  list(): Promise<{ id: string; name: string }[]>;
  add(pack: { name: string; description?: string; samples: [] }): Promise<{ id: string }>;
  appendSample(
    packId: string,
    sample: {
      name: string;
      audioData: Uint8Array;
      audioByteLength: number;
      sampleRate: number;
      bitDepth: number;
      channels: number;
      sourceLabel?: string;
    },
  ): Promise<unknown>;
}

export interface RecorderDeps {
  client: CaptureClient;
  /** The recordings folder as a folder store, from the path `recordings_dir` answers. */
  folderAt(root: string): FolderStore;
  notify(n: Notice): void;
  packs?: PackService | null;
  now?: () => Date;
  clock?: () => number;
}

export interface RecorderReady {
  folder: string | null;
  patterns: string[] | null;
}

/** The input worth remembering: its key, else its name; nothing for a numbered key of equal names. */
export function rememberPick(input: InputRow): void {
  const key = input.key ?? input.name;
  if (/#\d+$/.test(key) && key !== input.name) removeLocal(INPUT_KEY);
  else writeLocal(INPUT_KEY, key);
}

export class RecorderSession {
  readonly controller: CaptureController;
  readonly ready = valueStore<RecorderReady>({ folder: null, patterns: null });
  private index: TakesIndex | null = null;
  readonly takes = valueStore<TakeRecord[]>([]);
  private activeTakeId: string | null = null;
  private starting = false;
  private readonly now: () => Date;
  private unsubscribeTakes: () => void = () => {};
  private openGen = 0;
  private disposed = false;

  constructor(private readonly deps: RecorderDeps) {
    this.now = deps.now ?? (() => new Date());
    this.controller = new CaptureController({
      client: deps.client,
      meterPollMs: 50,
      inputPollMs: 3000,
      rememberedInputKey: readLocal(INPUT_KEY),
      onPick: rememberPick,
      onTakeFinished: (s, r) => void this.takeFinished(s, r),
      // The record stays "recording" and is repaired at the next start; a new take may begin.
      onTakeFailed: () => {
        this.activeTakeId = null;
      },
      clock: deps.clock,
    });
  }

  get takesIndex(): TakesIndex | null {
    return this.index;
  }

  /** Both start-up steps; the controller starts once the patterns and the folder are known. */
  async open(): Promise<void> {
    const gen = ++this.openGen;
    this.disposed = false;
    const patterns = this.deps.client
      .profiles()
      .then((profiles) =>
        PREFERRED_PROFILES.flatMap((id) => profiles.find((p) => p.id === id)?.namePatterns ?? []),
      )
      .catch(() => [] as string[]);
    const folder = this.openFolder();
    const [p, f] = await Promise.all([patterns, folder]);
    // A page left (or opened again) meanwhile must not start polling for this opening.
    if (gen !== this.openGen || this.disposed) return;
    this.ready.set({ folder: f, patterns: p });
    if (f === null) return;
    this.controller.configure({ preferredPatterns: p });
    this.controller.enable();
  }

  private async openFolder(): Promise<string | null> {
    try {
      const root = await this.deps.client.recordingsDir();
      const index = new TakesIndex(this.deps.folderAt(root));
      this.index = index;
      this.unsubscribeTakes = index.takes.subscribe(() => this.takes.set(index.takes.get()));
      const recovered = await index.load(this.deps.client);
      this.takes.set(index.takes.get());
      if (recovered === 1)
        this.deps.notify({
          tone: 'green',
          title: 'Take Recovered',
          message: 'The app closed during a take. I saved what was recorded.',
        });
      else if (recovered > 1)
        this.deps.notify({
          tone: 'green',
          title: 'Takes Recovered',
          message: `The app closed during ${recovered} takes. I saved what was recorded.`,
        });
      return root;
    } catch (e) {
      this.deps.notify({
        tone: 'red',
        title: 'Could Not Open Recordings',
        message: errorMessage(e) || 'The recordings folder could not be read.',
      });
      return null;
    }
  }

  dispose(): Promise<void> {
    this.disposed = true;
    this.unsubscribeTakes();
    return this.controller.dispose();
  }

  // ---- recording ------------------------------------------------------------------------------

  /** Starts a take: its record goes into the index first, and leaves again if the start fails. */
  async record(): Promise<boolean> {
    const index = this.index;
    const session = this.controller.state.get().session;
    if (!index || !session || this.starting || this.activeTakeId) return false;
    if (this.controller.state.get().phase !== 'ready') return false;
    this.starting = true;
    try {
      const at = this.now();
      const fileName = newTakeFileName(at, '', await index.namesTaken());
      const take: TakeRecord = {
        id: takeIdOf(fileName),
        name: nextTakeName(index.takes.get().map((t) => t.name)),
        fileName,
        parts: 1,
        frames: 0,
        sampleRate: session.sampleRate,
        channels: session.recordedChannels,
        createdAt: at.getTime(),
        state: 'recording',
      };
      try {
        await index.update((takes) => [take, ...takes]);
      } catch (e) {
        // Without its record a take could not be found again after a crash: do not start it.
        index.takes.set(index.takes.get().filter((t) => t.id !== take.id));
        this.deps.notify({ tone: 'red', title: 'Could Not Record', message: errorMessage(e) });
        return false;
      }
      this.activeTakeId = take.id;
      const started = await this.controller.start(fileName);
      if (!started) {
        this.activeTakeId = null;
        await index.update((takes) => takes.filter((t) => t.id !== take.id)).catch(() => {});
      }
      return started;
    } finally {
      this.starting = false;
    }
  }

  stop(): Promise<TakeSummary | null> {
    return this.controller.stop();
  }

  private async takeFinished(summary: TakeSummary, reason: TakeReason): Promise<void> {
    const index = this.index;
    const id = this.activeTakeId;
    this.activeTakeId = null;
    const take = id ? index?.find(id) : undefined;
    if (!index || !take) return;
    if (summary.cancelled || summary.frames === 0) {
      await index.deleteTake(take.id).catch(() => {});
      return;
    }
    const done: TakeRecord = {
      ...take,
      state: 'done',
      parts: Math.max(1, summary.parts.length),
      frames: summary.frames,
      sampleRate: summary.sampleRate || take.sampleRate,
      channels: summary.channels || take.channels,
    };
    if (summary.droppedFrames > 0) done.droppedFrames = summary.droppedFrames;
    const lost = reason === 'device-lost' || reason === 'fault';
    if (lost) done.interrupted = true;
    await index.update((takes) => takes.map((t) => (t.id === take.id ? done : t))).catch(() => {});
    if (lost)
      this.deps.notify({
        tone: 'yellow',
        title: 'Recording Stopped',
        message: `The input went away, so ${take.name} ended early. What was recorded is saved.`,
      });
  }

  // ---- take actions ---------------------------------------------------------------------------

  private need(): TakesIndex {
    if (!this.index) throw new Error('The recordings folder could not be read.');
    return this.index;
  }

  /** The take's audio decoded from all its parts. */
  async decode(take: TakeRecord): Promise<AudioAsset> {
    const index = this.need();
    const parts: Uint8Array[] = [];
    for (const name of takeParts(take)) parts.push(await index.folder.readFile(name));
    return decodeTake(parts);
  }

  /** The take as one WAV file: the single part as stored, or the parts joined at 24 bits. */
  async wavOf(take: TakeRecord): Promise<Uint8Array> {
    if (take.parts <= 1) return this.need().folder.readFile(take.fileName);
    return encodeTakeWav(await this.decode(take));
  }

  async exportTake(take: TakeRecord): Promise<string | null> {
    const data = await this.wavOf(take);
    const fileName = `${fileStem(take.name, 'Take')}.wav`;
    const r = await exportFile(data, fileName, [{ name: 'WAV Audio', extensions: ['wav'] }], {
      title: 'Export Take',
    });
    if (r.result === 'cancelled') return null;
    return `${resultVerb(r.result)} ${fileName}.`;
  }

  /** The take as the Sample Editor opens it: "<name>.wav", mono or stereo only. */
  async editorFile(take: TakeRecord): Promise<HandedFile> {
    if (take.channels > 2) throw new Error(STEREO_ONLY);
    return {
      name: `${take.name}.wav`,
      bytes: await this.wavOf(take),
      failure: { title: 'Could Not Open in Sample Editor', message: NOT_A_TAKE },
    };
  }

  async saveToLibrary(take: TakeRecord): Promise<void> {
    const packs = this.deps.packs;
    if (!packs) throw new Error('The Library is not available.');
    if (take.channels > 2) throw new Error(STEREO_ONLY);
    const data = await this.wavOf(take);
    const pack =
      (await packs.list()).find((p) => p.name === LIBRARY_PACK) ??
      (await packs.add({
        name: LIBRARY_PACK,
        description: 'Takes recorded from your device over USB.',
        samples: [],
      }));
    await packs.appendSample(pack.id, {
      name: take.name,
      audioData: data,
      audioByteLength: data.length,
      sampleRate: take.sampleRate,
      bitDepth: 24,
      channels: take.channels,
      sourceLabel: 'USB Recorder',
    });
  }

  /**
   * Stores a new name (trimmed, at most 80 characters); false for a blank one or one holding a
   * control character (a line break, a direction override).
   */
  async rename(id: string, name: string): Promise<boolean> {
    const trimmed = name.trim().slice(0, MAX_TAKE_NAME);
    if (!trimmed || !isPrintableTakeName(trimmed)) return false;
    await this.need().update((takes) =>
      takes.map((t) => (t.id === id ? { ...t, name: trimmed } : t)),
    );
    return true;
  }

  deleteTake(id: string): Promise<void> {
    return this.need().deleteTake(id);
  }

  /** Writes the edited audio as a new "-edit" file and points the take at it. */
  saveTrim(take: TakeRecord, audio: AudioAsset, value: TrimValue): Promise<void> {
    const index = this.need();
    return index.serial(take.id, async () => {
      const edited = applyTrim(audio, value);
      const fileName = newTakeFileName(this.now(), 'edit', await index.namesTaken());
      await index.folder.writeFile(fileName, encodeTakeWav(edited));
      await index.adoptEdit(take.id, fileName, {
        frames: edited.frameCount,
        sampleRate: edited.sampleRate,
        channels: edited.channels.length,
      });
      // The old parts go in the background; what stays is retried at the next start.
      void index.serial(take.id, () => index.removeStaleOf(take.id)).catch(() => {});
    });
  }
}
