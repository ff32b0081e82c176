// The EP-2350 page's texts that depend on state: the notices after an operation, the reason
// writing is blocked, the model name, the pack line, and the dialog's source line.
import type { AudioAsset } from '../../audio';
import type { DeviceState, WriteResult } from '../../ep2350/deviceState';
import { formatBytesBinary } from '../../platform/bytes';

export type Operation = 'upload' | 'clear' | 'reset' | 'putBack' | 'restore';

export interface Notice {
  title: string;
  message: string;
  color: 'red' | 'green' | 'yellow';
  autoClose?: number;
}

const LONG = 12_000;

export function successMessage(op: Operation, slot: number, r: WriteResult): string {
  const n = slot + 1;
  switch (op) {
    case 'upload':
      return `Slot ${n} updated.  Eject the device to load the change.`;
    case 'clear':
      return `Slot ${n} is now empty.`;
    case 'reset':
      return r.quarantinedPath
        ? `Config reset.  The old one was kept at ${r.quarantinedPath}.  Eject the device to load the change.`
        : 'Config reset.  Eject the device to load it.';
    case 'putBack':
      return 'The device was put back.  Eject it to load the change.';
    case 'restore':
      if (r.backedUp)
        return 'Config restored. The one it replaced is kept, so restoring again undoes this. Eject the mic to load it.';
      if (r.quarantinedPath)
        return `Config restored. The one it replaced is kept at ${r.quarantinedPath}. Eject the mic to load it.`;
      return 'Config restored. Eject the mic to load it.';
  }
}

/** The notices an operation's result shows, in order. */
export function resultNotices(op: Operation, slot: number, r: WriteResult): Notice[] {
  if (!r.ok) {
    const count = r.errors.length;
    return [
      {
        title: count > 1 ? `Nothing was written (${count} problems)` : 'Nothing was written',
        message:
          count > 0
            ? r.errors.map((e) => e.message).join('\n')
            : 'The device was left exactly as it was.',
        color: 'red',
        ...(count > 1 ? { autoClose: LONG } : {}),
      },
    ];
  }
  const out: Notice[] = [
    { title: 'Saved to the device', message: successMessage(op, slot, r), color: 'green' },
  ];
  if (r.warnings.length > 0) {
    const many = r.warnings.length > 1;
    out.push({
      title: many ? `Worth a look (${r.warnings.length})` : 'Worth a look',
      message: r.warnings.map((w) => w.message).join('\n'),
      color: 'yellow',
      ...(many ? { autoClose: LONG } : {}),
    });
  }
  return out;
}

/** Why the Samples tab cannot write, or undefined. */
export function blockedReason(s: DeviceState): string | undefined {
  if (!s.volume) return undefined;
  if (!s.volume.identity.writeEligible)
    return 'This volume is not confirmed as an EP-2350, so nothing can be written to it.';
  if (s.interrupted) return 'An earlier change did not finish. Settle it first.';
  if (s.journalError)
    return 'It is not confirmed whether an earlier change finished. Rescan first.';
  if (s.configUnreadable) return 'The config on the mic cannot be read.';
  return undefined;
}

/** Whether the slot buttons are off. */
export function slotsLocked(s: DeviceState): boolean {
  return (
    s.busy ||
    s.configUnreadable ||
    !!s.interrupted ||
    !!s.journalError ||
    !s.volume?.identity.writeEligible
  );
}

export function modelName(names: (string | null | undefined)[]): string {
  for (const name of names) {
    const folded = (name ?? '').toLowerCase().replace(/[^a-z0-9]/g, '');
    if (folded.startsWith('ting')) return 'ting';
    if (folded.startsWith('fxmic')) return 'FX-MIC';
  }
  return 'EP-2350';
}

export function packLine(s: DeviceState): string {
  if (s.configUnreadable) return 'Config unreadable';
  const c = s.config;
  let line = 'Factory sounds';
  if (c && 'samples' in c) line = typeof c.name === 'string' ? `Pack: ${c.name}` : 'Unnamed pack';
  else if (c && typeof c.name === 'string') line = `Pack: ${c.name}`;
  const presets = c && Array.isArray(c.presets) ? c.presets.length : 0;
  return presets > 0 ? `${line} · ${presets} effect presets` : line;
}

export function sourceLine(a: AudioAsset): string {
  const seconds = (a.frameCount / a.sampleRate).toFixed(2);
  const layout = a.channels.length >= 2 ? 'stereo' : 'mono';
  return `Source: ${seconds} s · ${a.sampleRate.toLocaleString('en-US')} Hz · ${layout}`;
}

export const formatBytes = (n: number) => formatBytesBinary(n, 1);
