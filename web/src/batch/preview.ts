// Listening to a queued file: a row's play and stop, Auto-Preview of the selected row and the
// per-file editor's play, all through one player so only one file sounds at a time. A file is
// decoded once and kept until the queue lets it go; the processed audio plays once there is some.
import { bufferFromAsset, decodeAudioFile, type PcmBuffer } from '../audio';
import type { EditorPlayer } from '../sampleEditor/player';
import type { Markers, QueueItem } from './queue';

/** What the preview needs of the editor's player. */
export type PreviewPlayer = Pick<EditorPlayer, 'play' | 'stopNote'>;

export interface PreviewDeps {
  player: PreviewPlayer;
  decode(bytes: ArrayBuffer): Promise<PcmBuffer>;
}

/**
 * A queued file's audio at its own rate: WAV and AIFF by our readers, which take every form
 * (WebKit's decoder refuses some, such as 24-bit AIFF), compressed formats by the webview.
 */
export async function decodeForPreview(bytes: ArrayBuffer): Promise<PcmBuffer> {
  return bufferFromAsset((await decodeAudioFile(bytes)).asset);
}

/** Seconds from the start marker to the end marker; the whole file when they are unusable. */
export function previewSpan(markers: Markers, duration: number): { start: number; end: number } {
  const whole = { start: 0, end: duration };
  const start = markers.startMarker ?? 0;
  const end = markers.endMarker ?? duration;
  if (!(start >= 0) || !(end <= duration) || !(end > start)) return whole;
  return { start, end };
}

/** The loop between the loop markers, when both are set and in order. */
export function previewLoop(markers: Markers, duration: number): [number, number] | null {
  const { loopStart: a, loopEnd: b } = markers;
  if (a === undefined || b === undefined) return null;
  return a >= 0 && b <= duration && b > a ? [a, b] : null;
}

export class BatchPreview {
  private readonly decoded = new Map<string, Promise<PcmBuffer>>();
  private readonly listeners = new Set<() => void>();
  private serial = 0;
  private note: string | null = null;
  /** The row that sounds, or null. */
  playingId: string | null = null;

  constructor(private readonly deps: PreviewDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(id: string | null) {
    this.playingId = id;
    for (const l of this.listeners) l();
  }

  /** The audio a row plays: its processed result, else its file decoded (once). */
  audioOf(item: QueueItem): Promise<PcmBuffer> {
    if (item.processedBuffer) return Promise.resolve(bufferFromAsset(item.processedBuffer));
    let audio = this.decoded.get(item.id);
    if (!audio) {
      audio = item.file.arrayBuffer().then((b) => this.deps.decode(b));
      this.decoded.set(item.id, audio);
      // A file that failed to decode is tried again next time.
      audio.catch(() => this.decoded.delete(item.id));
    }
    return audio;
  }

  /**
   * Plays a row from its start marker to its end marker (looping between the loop markers when
   * asked); a later play or a stop wins over one still decoding. Whether it sounds.
   */
  async play(item: QueueItem, options: { loop?: boolean; markers?: Markers } = {}) {
    this.stop();
    const mine = ++this.serial;
    let audio: PcmBuffer;
    try {
      audio = await this.audioOf(item);
    } catch {
      return false;
    }
    if (mine !== this.serial) return false;
    const duration = audio.duration;
    const markers = options.markers ?? item;
    const span = previewSpan(markers, duration);
    const loop = options.loop ? previewLoop(markers, duration) : null;
    const note = `batch-${mine}`;
    this.note = note;
    const ok = await this.deps.player.play({
      noteId: note,
      buffer: audio,
      startTime: span.start,
      ...(loop
        ? { loop: true, loopStart: loop[0], loopEnd: loop[1] }
        : { duration: span.end - span.start }),
      onEnded: () => {
        if (this.note === note) {
          this.note = null;
          this.set(null);
        }
      },
    });
    if (mine !== this.serial) {
      this.deps.player.stopNote(note);
      return false;
    }
    if (ok) this.set(item.id);
    return ok;
  }

  stop(): void {
    this.serial++;
    if (this.note) this.deps.player.stopNote(this.note);
    this.note = null;
    if (this.playingId !== null) this.set(null);
  }

  /** Lets go of the decoded audio of rows no longer queued. */
  keepOnly(ids: readonly string[]): void {
    const keep = new Set(ids);
    for (const id of [...this.decoded.keys()]) if (!keep.has(id)) this.decoded.delete(id);
    if (this.playingId !== null && !keep.has(this.playingId)) this.stop();
  }
}
