// The Recycle Bin page's model: rows from bin entries, expiry texts, the notes after deleting,
// the failure summary of saving several copies, and the phrases of interrupted restores.
import { entryBytes, entryExpiry } from '../../library/binRules';
import { DAY_MS } from '../../library/constants';
import { safeFileChars } from '../../library/names';
import type { AssetResult, BinDeleteReport, Op, RecycleEntry } from '../../library/types';
import { formatBytesDecimal } from '../../platform/bytes';
import { saveFailureReason } from '../../platform/saveFailures';
import { binText, type BinTextOverrides } from './binStrings';

export interface BinRow {
  id: string;
  name: string;
  family: 'sample' | 'project';
  typeLabel: string;
  fromDevice?: string;
  fromPlace?: string;
  restoresTo: string;
  rowSize?: number;
  daysLeft: number;
  expiresAt: number;
  pinned: boolean;
  held: boolean;
  restoreOff?: string;
}

export const YOUR_EP = 'your EP';
export const PROJECT_LIBRARY = 'Project Library';
/** Where a deleted library asset goes back to. */
export const LIBRARY = 'Library';

/** Whole days until the entry leaves the bin, counted from now or its deletion if later. */
export function rowDaysLeft(entry: RecycleEntry, now: number): number {
  if (entry.pinned) return 0;
  const t = Math.max(now, entry.deletedAt);
  return Math.max(0, Math.ceil((entryExpiry(entry) - t) / DAY_MS));
}

export interface RowContext {
  held: ReadonlySet<string>;
  deviceNames: ReadonlyMap<string, string>;
  now: number;
  restoreOff?: (entry: RecycleEntry) => string | undefined;
  /** A registered kind's label and category ("sample", "project" …). */
  kindOf?: (kind: string) => { label: string; category: string } | undefined;
}

export function buildRow(entry: RecycleEntry, ctx: RowContext): BinRow {
  const base = {
    id: entry.id,
    name: entry.name,
    daysLeft: rowDaysLeft(entry, ctx.now),
    expiresAt: entry.expiresAt,
    pinned: entry.pinned,
    held: ctx.held.has(entry.id),
  };
  const restoreOff = ctx.restoreOff?.(entry);
  const off = restoreOff !== undefined ? { restoreOff } : {};
  if (entry.type === 'device-capture') {
    const device = ctx.deviceNames.get(entry.capture.deviceInstanceId) ?? YOUR_EP;
    const { slot, locator } = entry.capture.restoreTarget;
    const restoresTo =
      slot !== undefined
        ? `${device}, slot ${slot}`
        : locator !== undefined
          ? `${device}, ${locator}`
          : device;
    return {
      ...base,
      family: 'sample',
      typeLabel: 'Sample',
      fromDevice: device,
      restoresTo,
      ...off,
    };
  }
  if (entry.type === 'library') {
    // A deleted library asset: named by its kind, from the library and back into it.
    const kind = ctx.kindOf?.(entry.kind);
    return {
      ...base,
      family: kind?.category === 'sample' ? 'sample' : 'project',
      typeLabel: kind?.label ?? 'Item',
      restoresTo: LIBRARY,
      rowSize: entryBytes(entry),
      ...off,
    };
  }
  let fromPlace = PROJECT_LIBRARY;
  if (entry.type === 'app-item') {
    const meta = entry.item.metadata as Record<string, unknown> | null;
    const replaced = meta?.replacedSlot;
    if (typeof replaced === 'string') {
      const model = typeof meta?.sourceDeviceModel === 'string' ? meta.sourceDeviceModel : YOUR_EP;
      fromPlace = `${model}, ${replaced}`;
    }
  }
  return {
    ...base,
    family: 'project',
    typeLabel: 'Project',
    fromPlace,
    restoresTo: PROJECT_LIBRARY,
    rowSize: entryBytes(entry),
    ...off,
  };
}

/** What the user reads after a deleted asset went back into the library. */
export function restoredMessage(r: AssetResult): string {
  return r.renamedFrom !== undefined
    ? `“${r.asset.name}” is back in the library, renamed from “${r.renamedFrom}” because that name was taken.`
    : `“${r.asset.name}” is back in the library.`;
}

export function binTotals(entries: readonly RecycleEntry[]): { count: number; bytes: number } {
  return { count: entries.length, bytes: entries.reduce((s, e) => s + entryBytes(e), 0) };
}

/** "EP-133" never wraps: a short capitalised prefix keeps its hyphen as a non-breaking one. */
export function unbreakable(text: string): string {
  return text.replace(/\b([A-Z]{1,4})-(?=[A-Za-z0-9])/g, '$1\u2011');
}

export function formatBinSize(bytes: number): string {
  return formatBytesDecimal(bytes);
}

export function expiryText(
  row: Pick<BinRow, 'pinned' | 'held' | 'daysLeft'>,
  overrides?: BinTextOverrides,
): { text: string; soon: boolean } {
  if (row.pinned) return { text: binText('bin.pinned', {}, overrides), soon: false };
  if (row.held) return { text: binText('bin.held', {}, overrides), soon: false };
  if (row.daysLeft <= 0) return { text: binText('bin.expires.today', {}, overrides), soon: true };
  if (row.daysLeft === 1)
    return { text: binText('bin.expires.tomorrow', {}, overrides), soon: true };
  return { text: binText('bin.expires.days', { days: row.daysLeft }, overrides), soon: false };
}

const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

/** Day, month name and year, in British order: "5 March 2025". */
export function britishDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

export function itemCount(n: number): string {
  return n === 1 ? '1 item' : `${n} items`;
}

/** What a deletion left behind, or the empty text when it left nothing. */
export function deletionNote(
  report: Pick<BinDeleteReport, 'held' | 'pinned' | 'notFound'>,
): string {
  const parts: string[] = [];
  if (report.held.length > 0)
    parts.push(`${itemCount(report.held.length)} stayed for an unfinished restore.`);
  if (report.pinned.length > 0) parts.push(`${itemCount(report.pinned.length)} stayed pinned.`);
  if (report.notFound.length > 0)
    parts.push(`${itemCount(report.notFound.length)} had already left the bin.`);
  return parts.join(' ');
}

export function emptiedMessage(report: BinDeleteReport): string {
  const note = deletionNote(report);
  const done = `${itemCount(report.deleted.length)} deleted for good.`;
  return note ? `${done} ${note}` : done;
}

/** "A", "A and B", "A, B and C", "A, B, C and 2 more". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  if (names.length <= 3) return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  return `${names.slice(0, 3).join(', ')} and ${names.length - 3} more`;
}

/** An error notification's text: the message with one full stop, then the remark. */
export function errorText(message: string, remark?: string): string {
  const stripped = message.replace(/[.\s]+$/, '');
  return remark ? `${stripped}. ${remark}` : `${stripped}.`;
}

export interface FailedCopy {
  entryId: string;
  /** The item's name, or the stand-in for a row that is gone. */
  name: string;
  error: { code: string; message: string };
}

export interface FailureSummary {
  title: string;
  message: string;
  tone: 'partial' | 'failed';
  names: string[];
}

/** What the user reads when some of several copies were not saved. */
export function failureSummary(o: {
  asked: number;
  saved: number;
  outcome: 'saved' | 'shared';
  failed: readonly FailedCopy[];
  /** The ids still in the bin when it was listed again; absent when that failed. */
  listed?: ReadonlySet<string>;
}): FailureSummary | undefined {
  if (o.failed.length === 0) return undefined;
  const left = (f: FailedCopy) =>
    f.error.code === 'not-found' &&
    (o.listed ? !o.listed.has(f.entryId) : f.error.message.startsWith('not found: recycle entry'));
  const gone = o.failed.filter(left);
  const others = o.failed.filter((f) => !left(f));
  const lines: string[] = [];
  if (others.length > 0) {
    const reasons = others.map((f) =>
      f.error.code === 'not-found' ? 'unreadable' : saveFailureReason(f.error.message)?.reason,
    );
    const shared = reasons.every((r) => r === reasons[0]) ? reasons[0] : undefined;
    const names = joinNames(others.map((f) => f.name));
    const several = others.length > 1;
    if (shared === 'unreadable')
      lines.push(
        `Couldn't save ${names} because ${several ? "their copies couldn't be read" : "its copy couldn't be read"}.`,
      );
    else if (shared !== undefined) lines.push(`Couldn't save ${names} because ${shared}.`);
    else lines.push(`Couldn't save ${names}.`);
    lines.push(several ? "They're still in the Recycle Bin." : "It's still in the Recycle Bin.");
    if (shared !== 'unreadable') {
      const advice =
        shared !== undefined ? saveFailureReason(others[0].error.message)?.nextStep : undefined;
      lines.push(
        advice ?? (o.outcome === 'saved' ? 'Choose another folder and try again.' : 'Try again.'),
      );
    }
  }
  if (gone.length > 0)
    lines.push(`${joinNames(gone.map((f) => f.name))} had already left the Recycle Bin.`);
  const someSaved = o.saved > 0;
  const text = lines.join(' ');
  return {
    title: someSaved ? 'Some Copies Not Saved' : 'Copies Not Saved',
    message:
      o.outcome === 'saved' && someSaved ? `Saved ${o.saved} of ${o.asked} copies. ${text}` : text,
    tone: someSaved ? 'partial' : 'failed',
    names: o.failed.map((f) => f.name),
  };
}

function segments(path: string): string[] {
  return path.split(/[/\\]/);
}

function commonPrefix(lists: string[][]): string[] {
  if (lists.length === 0) return [];
  const out: string[] = [];
  for (let i = 0; ; i++) {
    const s = lists[0][i];
    if (s === undefined || lists.some((l) => l[i] !== s)) return out;
    out.push(s);
  }
}

function joinSegments(parts: string[]): string {
  if (parts.length === 1 && parts[0] === '') return '/';
  return parts.join('/');
}

/** The folder that holds every saved item (an item saved as a folder counts as its parent). */
export function commonFolder(
  items: readonly { name: string; files: readonly string[] }[],
): string | undefined {
  const folders: string[][] = [];
  for (const item of items) {
    if (item.files.length === 0) continue;
    let folder = commonPrefix(item.files.map((f) => segments(f).slice(0, -1)));
    if (item.files.length > 1) {
      const last = folder[folder.length - 1] ?? '';
      const like = (n: string) => last === n || new RegExp(`^${escapeRegExp(n)} \\d+$`).test(last);
      if (folder.length > 1 && (like(item.name) || like(safeFileChars(item.name))))
        folder = folder.slice(0, -1);
    }
    folders.push(folder);
  }
  if (folders.length === 0) return undefined;
  const common = commonPrefix(folders);
  return common.length === 0 ? undefined : joinSegments(common);
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The interrupted sample restores that wait for the user: one banner each. */
export function interruptedRestores(attention: readonly Op[]): Op[] {
  return attention.filter((op) => op.kind === 'device-restore' && op.state === 'recovery-required');
}

export function interruptedPhrase(
  op: Op,
  entry: RecycleEntry | undefined,
  deviceNames: ReadonlyMap<string, string>,
): string {
  const device = (
    (op.deviceInstanceId !== undefined ? deviceNames.get(op.deviceInstanceId) : undefined) ?? 'EP'
  ).replace(/-/g, '\u2011');
  const what = entry ? `“${entry.name}”` : 'a sample';
  const slot = op.target?.slot !== undefined ? ` to slot ${op.target.slot}` : '';
  return `restoring ${what}${slot} on your ${device}`;
}

/** The entries whose members a list of saved copies names, by id. */
export function savedItems(
  entries: readonly RecycleEntry[],
  copies: readonly { entryId: string; files: readonly string[] }[],
): { name: string; files: readonly string[] }[] {
  const byId = new Map(entries.map((e) => [e.id, e]));
  return copies.map((c) => ({ name: byId.get(c.entryId)?.name ?? '', files: c.files }));
}
