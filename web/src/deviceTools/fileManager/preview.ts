// Previews: each request carries a number, and one overtaken by a later request is dropped, so
// a slow download never starts playing after the user moved on.
import { wavOfDeviceSound } from '../../sampler/projectTransfers';
import type { SoundMetadata } from '../../sampler/metadata';
import { durationOf, type SlotEntry } from './entry';

export type PlaybackPlace = 'computer' | 'device';

export const COMPUTER_MARGIN_MS = 500;
export const DEVICE_MARGIN_MS = 200;
export const DEVICE_UNKNOWN_MS = 20_000;

export class PreviewRequests {
  private latest = 0;
  begin(): number {
    return ++this.latest;
  }
  /** True while no later request has begun. */
  isCurrent(request: number): boolean {
    return request === this.latest;
  }
  /** Stops whatever was asked for. */
  cancel(): void {
    this.latest++;
  }
}

/** How long a row counts as playing, in ms. */
export function playingForMs(entry: SlotEntry, place: PlaybackPlace): number {
  const seconds = durationOf(entry);
  if (place === 'device')
    return (seconds === undefined ? DEVICE_UNKNOWN_MS : seconds * 1000) + DEVICE_MARGIN_MS;
  return (seconds ?? 0) * 1000 + COMPUTER_MARGIN_MS;
}

/** The raw sample as a 16-bit WAV at its rate (the device's own 46,875 Hz when unknown). */
export const previewWav = (
  pcm: Uint8Array,
  metadata: SoundMetadata | null | undefined,
): Uint8Array => wavOfDeviceSound(pcm, metadata);

export const HOVER_PREVIEW_MS = 400;
export const HOVER_PLAY_MS = 2_000;
/** -6 dB: a hover preview stays under whatever else plays. */
export const HOVER_GAIN = 10 ** (-6 / 20);

/**
 * While something is dragged over the slots: holding it over one slot for 400 ms plays that slot.
 * Drag events repeat while the pointer rests, so only a change of slot restarts the wait.
 */
export class HoverPreview {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private slot: number | null = null;

  constructor(private readonly play: (slot: number) => void) {}

  over(slot: number | null): void {
    if (slot === this.slot) return;
    this.end();
    this.slot = slot;
    if (slot === null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.play(slot);
    }, HOVER_PREVIEW_MS);
  }

  /** Whether the drag still rests over `slot`. */
  isOver(slot: number): boolean {
    return this.slot === slot;
  }

  end(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.slot = null;
  }
}
