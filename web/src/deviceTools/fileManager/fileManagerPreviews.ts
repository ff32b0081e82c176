// The File Manager's previews: a slot played on the computer or on the device, and the quiet
// hover preview while something dragged rests over a sample.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { sampleDataCache } from '../../sampler/sampleCache';
import type { SlotEntry } from './entry';
import type { FileManagerCore } from './fileManagerState';
import {
  HOVER_GAIN,
  HOVER_PLAY_MS,
  HoverPreview,
  PreviewRequests,
  playingForMs,
  previewWav,
} from './preview';

export class FileManagerPreviews {
  private readonly previews = new PreviewRequests();
  private stopPlaying: (() => void) | null = null;
  private playTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly core: FileManagerCore) {}

  stopPreview(): void {
    this.previews.cancel();
    this.stopPlaying?.();
    this.stopPlaying = null;
    if (this.playTimer !== null) clearTimeout(this.playTimer);
    this.playTimer = null;
    if (this.core.store.get().playing !== null || this.core.store.get().buffering !== null)
      this.core.patch({ playing: null, buffering: null });
  }

  async preview(slot: number): Promise<void> {
    const core = this.core;
    if (core.store.get().playing === slot) return this.stopPreview();
    this.stopPreview();
    const entry = core.current().slots.get(slot);
    if (!entry || entry.queued) return;
    const request = this.previews.begin();
    const place = core.store.get().place;
    core.ui.track('file_previewed', { fileType: 'sample' });
    try {
      if (place === 'device') {
        await core.device.playFile(entry.nodeId);
        if (!this.previews.isCurrent(request)) return;
        this.stopPlaying = () => void core.device.stopPlayback(entry.nodeId).catch(() => {});
      } else {
        core.patch({ buffering: slot });
        const { data } = await core.device.downloadFile(entry.nodeId);
        if (!this.previews.isCurrent(request)) return;
        const player = core.ui.playWav(previewWav(data, entry.metadata));
        this.stopPlaying = () => player.stop();
      }
      core.patch({ playing: slot, buffering: null });
      void this.refreshAfterPlay(entry);
      this.playTimer = setTimeout(
        () => {
          if (this.previews.isCurrent(request)) core.patch({ playing: null });
        },
        playingForMs(entry, place),
      );
    } catch (e) {
      if (this.previews.isCurrent(request)) core.patch({ buffering: null, playing: null });
      log('warn', `[FileManager] Preview failed for slot ${slot}: ${errorMessage(e)}`);
    }
  }

  private readonly hover = new HoverPreview((slot) => void this.playHovered(slot));
  private hoverStop: { stop(): void } | null = null;
  private hoverTimer: ReturnType<typeof setTimeout> | null = null;

  /** Something dragged rests over `slot` (null: over no sample). */
  dragOver(slot: number | null): void {
    const e = slot === null ? undefined : this.core.current().slots.get(slot);
    this.hover.over(e && !e.queued ? slot : null);
  }

  /** The drag ended or left the list: no hover preview starts, and one playing stops. */
  dragEnd(): void {
    this.hover.end();
    this.stopHovered();
  }

  private stopHovered(): void {
    this.hoverStop?.stop();
    this.hoverStop = null;
    if (this.hoverTimer !== null) clearTimeout(this.hoverTimer);
    this.hoverTimer = null;
  }

  /** Plays the slot quietly for two seconds, from the sample cache only: a drag never waits on a download. */
  private async playHovered(slot: number): Promise<void> {
    const serial = this.core.serial;
    const entry = this.core.current().slots.get(slot);
    if (!serial || !entry || entry.queued) return;
    const row = await sampleDataCache().get(serial, slot, { expectedSize: entry.size });
    if (!row || row.nodeId !== entry.nodeId || !this.hover.isOver(slot)) return;
    this.stopHovered();
    this.hoverStop = this.core.ui.playWav(previewWav(row.data, entry.metadata ?? row.metadata), {
      gain: HOVER_GAIN,
    });
    this.hoverTimer = setTimeout(() => this.stopHovered(), HOVER_PLAY_MS);
  }

  /** A sample played may have been edited on the device: its settings are read again. */
  private async refreshAfterPlay(entry: SlotEntry): Promise<void> {
    const fresh = await this.core.device.getFileMetadata(entry.nodeId).catch(() => null);
    const old = entry.metadata;
    if (!fresh || !old || entry.slot === undefined) return;
    const zones = (m: typeof old) => Array.isArray(m['multisample.zones'] ?? m.zones);
    const keys = ['name', 'sample.mode', 'sound.playmode'] as const;
    if (keys.some((k) => old[k] !== fresh[k]) || zones(old) !== zones(fresh)) {
      log('info', `[FileManager] Metadata refreshed for slot ${entry.slot}`);
      this.core.reader?.updateEntry(entry.slot, entry.nodeId, {
        metadata: fresh,
        sampleName: typeof fresh.name === 'string' ? fresh.name : null,
      });
    }
  }
}
