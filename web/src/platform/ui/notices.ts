// Notices that replace an earlier one with the same id: plain notices in three tones, and the
// receipt of files saved into a folder.
import { notificationsStore, updateNotificationsState } from '@mantine/notifications';

export type NoticeTone = 'done' | 'partial' | 'failed';

const COLOR: Record<NoticeTone, string> = { done: 'green', partial: 'yellow', failed: 'red' };

/** Shows a notification, replacing the one with the same id. */
export function showReplacing(data: {
  id: string;
  title?: string;
  message: string;
  color?: string;
  autoClose?: number | false;
}): void {
  updateNotificationsState(notificationsStore, (list) => [
    ...list.filter((n) => n.id !== data.id),
    { ...data },
  ]);
}

/** Done notices close by themselves after 6 s; the others stay until closed. */
export function showNotice(
  id: string,
  message: string,
  tone: NoticeTone,
  options: { title?: string; names?: string[] } = {},
): void {
  showReplacing({
    id,
    title: options.title,
    message,
    color: COLOR[tone],
    autoClose: tone === 'done' ? 6000 : false,
  });
}

/** The last part of a path, at either slash. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

function parentOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : '';
}

/** The receipt: "Saved Kick.wav to Samples.", "Saved 2 of 3 files to Samples." */
export function savedReceipt(names: string[], total: number, folder?: string): string {
  const k = names.length;
  const what =
    k === 1 && total <= 1 ? names[0] : total > k ? `${k} of ${total} files` : `${k} files`;
  return folder ? `Saved ${what} to ${baseName(folder)}.` : `Saved ${what}.`;
}

export interface SavedFilesOptions {
  names: string[];
  paths: string[];
  folder?: string;
  title?: string;
  tone?: NoticeTone;
  /** All that was asked for; above the number of names the save was partial. */
  total?: number;
  /** What went wrong with the rest. */
  detail?: string;
  detailNames?: string[];
}

export function showSavedFiles(id: string, o: SavedFilesOptions): void {
  const total = o.total ?? o.names.length;
  const tone = o.tone ?? (total > o.names.length ? 'partial' : 'done');
  const parents = new Set(o.paths.map(parentOf));
  const folder = o.folder ?? (parents.size === 1 ? [...parents][0] : undefined);
  const receipt = savedReceipt(o.names, total, folder || undefined);
  showNotice(id, o.detail ? `${receipt} ${o.detail}` : receipt, tone, {
    title: o.title ?? (tone === 'done' ? 'Saved' : 'Partly Saved'),
  });
}
