// What the File Manager page draws that needs no React: the table's columns and row height, the
// name a slot's row shows, the computer's name in the playback choice.
import { type SlotEntry } from '../../deviceTools/fileManager/entry';
import { type SendRunState } from '../../deviceTools/fileManager/sendRun';
import { type SortColumn } from '../../deviceTools/fileManager/view';
import { type ComputerPlace } from '../../deviceTools/fileManager/tips';
import { coarsePointer } from '../../platform/pointer';
import { sizeClass } from '../../platform/sizeClass';

export const ROW_HEIGHT = 36;

export const TOUCH = coarsePointer();

/** The computer's place in the playback choice, by the kind of screen. */
export const computerPlace = (): ComputerPlace =>
  !TOUCH ? 'Computer' : sizeClass() === 'compact' ? 'This Phone' : 'This Device';

export const COLUMNS: [SortColumn, string][] = [
  ['slot', 'Slot'],
  ['name', 'Sample Name'],
  ['type', 'Type'],
  ['channels', 'Channels'],
  ['bitDepth', 'Bit Depth'],
  ['sampleRate', 'Sample Rate'],
  ['duration', 'Duration'],
  ['size', 'Size'],
  ['usedIn', 'Used In'],
];
export const TEMPLATE = '64px minmax(160px, 2fr) 90px 80px 90px 100px 80px 90px 110px 90px';

/** Where a row of the virtual table sits, and its columns: one for slot rows and runs of empty slots. */
export const rowStyle = (top: number) => ({
  position: 'absolute' as const,
  top,
  left: 0,
  right: 0,
  height: ROW_HEIGHT,
  display: 'grid',
  gridTemplateColumns: TEMPLATE,
  alignItems: 'center',
});

export function nameCell(e: SlotEntry | undefined, run: SendRunState | null, rom: boolean): string {
  // The factory slots are read-only: an empty one takes no upload.
  if (!e)
    return rom ? 'Empty (factory ROM)' : TOUCH ? '+ Tap to upload' : '+ Click or drag to upload';
  if (e.queued) {
    const item = run?.items.find((i) => i.slot === e.slot);
    if (run && item && run.current === item.id) return 'Sending…';
    if (e.queuedStopped) return 'Not sending';
    return e.queuedReplaces ? `Queued, replaces ${e.queuedReplaces}` : 'Queued';
  }
  if (e.metadata === undefined) return 'Loading...';
  return e.sampleName || '—';
}

/** How a row looks while the tour shows where dropped sounds go. */
export const DROP_DEMO_STYLE = {
  outline: '2px dashed var(--mantine-primary-color-filled)',
  outlineOffset: -2,
};
export const DROP_DEMO_TEXT = 'Drop sounds here to send them to your EP';
