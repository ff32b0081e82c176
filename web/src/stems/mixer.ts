// The results view's mix: every stem on one clock through its own gain, with mute and solo, and
// the page's view rules (which view shows, the progress phase). No React here.
import { whilePlaying } from '../audio/playbackStops';
import { INSTRUMENTAL_KEY, STEM_LABELS, stemName, type StemKey } from './model';
import type { StemResult, StemsState } from './client';

export interface ResultItem {
  key: string;
  label: string;
  /** The file name without ".wav". */
  name: string;
}

/** The rows of a result: its stems in order, then the instrumental once it is in the pack. */
export function resultItems(result: StemResult): ResultItem[] {
  const items: ResultItem[] = result.stems.map((s) => ({
    key: s.key,
    label: STEM_LABELS[s.key],
    name: s.name,
  }));
  if (result.packId && result.instrumentalEntryId) {
    items.push({
      key: INSTRUMENTAL_KEY,
      label: 'Instrumental',
      name: stemName(result.sourceName, INSTRUMENTAL_KEY),
    });
  }
  return items;
}

/** Soloed stems play alone (solo wins over mute); otherwise muted stems are silent. */
export function mixGains(
  keys: string[],
  muted: ReadonlySet<string>,
  soloed: ReadonlySet<string>,
): Record<string, number> {
  const anySolo = keys.some((k) => soloed.has(k));
  const out: Record<string, number> = {};
  for (const k of keys) out[k] = anySolo ? (soloed.has(k) ? 1 : 0) : muted.has(k) ? 0 : 1;
  return out;
}

const label = (k: string) => STEM_LABELS[k as StemKey] ?? k;

export function mixStatus(
  keys: string[],
  muted: ReadonlySet<string>,
  soloed: ReadonlySet<string>,
): string {
  const s = keys.filter((k) => soloed.has(k)).map(label);
  const m = keys.filter((k) => muted.has(k)).map(label);
  const parts = [];
  if (s.length) parts.push(`${s.join(', ')} soloed`);
  if (m.length) parts.push(`${m.join(', ')} muted`);
  return parts.length ? parts.join(' · ') : 'All stems';
}

export const MIX_BYTES_LIMIT = 700_000_000;

/** Whether the decoded stems of a song would take too much memory to play together. */
export function tooLongToMix(durationSeconds: number | null, stems: number): boolean {
  return durationSeconds !== null && durationSeconds * 44_100 * 2 * 4 * stems > MIX_BYTES_LIMIT;
}

export type StemsView = 'failed' | 'processing' | 'results' | 'configure' | 'setup';

export function stemsView(
  s: Pick<StemsState, 'error' | 'job' | 'result' | 'modelStatus'>,
): StemsView {
  if (s.error) return 'failed';
  if (s.job) return 'processing';
  if (s.result) return 'results';
  if (s.modelStatus?.models.some((m) => m.state === 'present')) return 'configure';
  return 'setup';
}

const HELP: Record<StemsView, { title: string; text: string }> = {
  setup: {
    title: 'Download a Splitter Pack',
    text: 'Choose a 4-stem or 6-stem splitter pack, read its licence and download it. Once installed, splitting runs offline on this device. You can also import a compatible pack file.',
  },
  configure: {
    title: 'Choose a Source',
    text: 'Pick a song to split. Drag the waveform markers to separate just part of the track. With the markers at the ends the whole song is separated. Choose 16 or 24 bit output. EP devices accept both.',
  },
  processing: {
    title: 'Separating',
    text: 'Splitting on this device. A full song usually takes one to a few minutes on a computer, and longer on a phone or tablet. You can leave this tool and it keeps going in the background.',
  },
  results: {
    title: 'Stems Ready',
    text: 'Preview each stem, then open one in the editor, send it to a project or export it. Tick several and use the bar at the bottom to act on them together.',
  },
  failed: {
    title: 'Split Failed',
    text: 'Something went wrong during separation. Check the message and try again, or choose a different source file.',
  },
};

/** The help panel of a view; a low-memory failure has its own, by whether Retry is offered. */
export function helpFor(
  view: StemsView,
  errorCode: string | null | undefined,
  canRetry: boolean,
): { title: string; text: string } {
  if (view === 'failed' && errorCode === 'low_memory')
    return {
      title: 'Not Enough Memory',
      text: `Splitting stems needs a few gigabytes of free memory. Nothing was lost. Close other apps, then ${
        canRetry ? 'select Retry' : 'choose the file again'
      }.`,
    };
  return HELP[view];
}

export interface SpokenProgress {
  text: string;
  phase: Phase;
  tens: number;
  at: number;
}

/**
 * What a screen reader hears of a running split: the phase, or the percentage in tens while
 * separating; a new text when the phase changes, or when the tens rise and 10 s have passed.
 */
export function spokenProgress(
  prev: SpokenProgress | null,
  stage: string,
  pct: number,
  now: number,
): SpokenProgress {
  const phase = phaseOf(stage);
  const tens = Math.floor(Math.max(0, Math.min(100, pct)) / 10) * 10;
  if (prev && prev.phase === phase && !(tens > prev.tens && now - prev.at >= 10_000)) return prev;
  const text =
    phase === 'preparing'
      ? 'Reading the song.'
      : phase === 'writing'
        ? 'Saving the stems.'
        : `Splitting, ${tens} percent.`;
  return { text, phase, tens, at: now };
}

export type Phase = 'preparing' | 'separating' | 'writing';

export function phaseOf(stage: string): Phase {
  if (stage === 'writing' || stage === 'saving') return 'writing';
  if (stage === 'separating') return 'separating';
  return 'preparing';
}

/** 0..1 along the split: 5 % preparation, 92 % separation, 3 % writing. */
export function positionOf(stage: string, pct: number): number {
  const phase = phaseOf(stage);
  if (phase === 'preparing') return 0;
  if (phase === 'writing') return 1;
  return Math.max(0, Math.min(1, (pct - 5) / 92));
}

export function minutesSeconds(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The time text of a running split. */
export function timeText(o: {
  stage: string;
  pct: number;
  elapsedSeconds: number;
  sinceEventSeconds: number;
}): string {
  const phase = phaseOf(o.stage);
  let head: string;
  if (phase === 'writing') head = 'Saving the stems';
  else if (o.sinceEventSeconds > 20) head = 'Still splitting';
  else if (phase === 'preparing' || o.pct < 5 || o.elapsedSeconds < 5)
    head = 'Working out the time left';
  else {
    const left = (o.elapsedSeconds / o.pct) * (100 - o.pct);
    head =
      left > 5400
        ? 'This could take a while'
        : left > 90
          ? `About ${Math.round(left / 60)} minutes left`
          : left > 45
            ? 'About a minute left'
            : 'Less than a minute left';
  }
  return `${head} · ${minutesSeconds(o.elapsedSeconds)} elapsed`;
}

export interface MixContext {
  readonly currentTime: number;
  readonly destination: AudioNode;
  createGain(): GainNode;
  createBufferSource(): AudioBufferSourceNode;
}

/** Plays decoded stems together from an offset; gains follow mute and solo at once. */
export class StemMixer {
  private sources: AudioBufferSourceNode[] = [];
  private gains = new Map<string, GainNode>();
  private startedAt = 0;
  private offset = 0;
  /** Escape pauses the mix where it is. */
  private readonly pauser = () => this.pause();
  private unregister = () => {};
  playing = false;

  constructor(
    private readonly ctx: MixContext,
    private readonly buffers: Map<string, AudioBuffer>,
    private readonly onChange: () => void = () => {},
  ) {}

  get duration(): number {
    return Math.max(0, ...[...this.buffers.values()].map((b) => b.duration));
  }

  position(): number {
    return this.playing ? this.offset + (this.ctx.currentTime - this.startedAt) : this.offset;
  }

  play(gains: Record<string, number>): void {
    this.stopSources();
    if (this.offset >= this.duration) this.offset = 0;
    const at = this.ctx.currentTime + 0.03;
    let first = true;
    for (const [key, buffer] of this.buffers) {
      const gain = this.ctx.createGain();
      gain.gain.value = gains[key] ?? 1;
      gain.connect(this.ctx.destination);
      const src = this.ctx.createBufferSource();
      src.buffer = buffer;
      src.connect(gain);
      if (first) {
        first = false;
        src.onended = () => {
          if (!this.sources.includes(src)) return;
          this.stopSources();
          this.playing = false;
          this.offset = 0;
          this.onChange();
        };
      }
      src.start(at, this.offset);
      this.sources.push(src);
      this.gains.set(key, gain);
    }
    this.startedAt = at;
    this.playing = true;
    this.unregister = whilePlaying(this.pauser);
    this.onChange();
  }

  setGains(gains: Record<string, number>): void {
    for (const [key, g] of this.gains) g.gain.value = gains[key] ?? 1;
  }

  pause(): void {
    if (!this.playing) return;
    this.offset = Math.max(0, this.position());
    this.stopSources();
    this.playing = false;
    this.onChange();
  }

  stop(): void {
    this.stopSources();
    this.playing = false;
    this.offset = 0;
  }

  private stopSources(): void {
    this.unregister();
    const old = this.sources;
    this.sources = [];
    for (const s of old) {
      s.onended = null;
      try {
        s.stop();
      } catch {
        // Never started or already ended.
      }
    }
    for (const g of this.gains.values()) g.disconnect();
    this.gains.clear();
  }
}
