// The native log files in the application log folder: the current `session.log` and the files
// the native log rotates it into, `session_YYYY-MM-DD_HH-MM-SS.log` (local time), with `.bak`
// appended to an older file of the same second.
import { isNativeShell } from './bridge';
import { log } from './log';
import { BaseDirectory, fs } from './native';

export const CURRENT_LOG = 'session.log';
const ROTATED = /^session_(\d{4})-(\d{2})-(\d{2})_(\d{2})-(\d{2})-(\d{2})\.log(?:\.bak)?$/;
const DAY_MS = 86_400_000;

/** When a rotated log was started (local time), or null for any other name. */
export function rotatedLogTime(name: string): number | null {
  const m = ROTATED.exec(name);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  const t = new Date(y, mo - 1, d, h, mi, s);
  // Reject impossible dates that Date would roll over (2024-02-31).
  if (t.getMonth() !== mo - 1 || t.getDate() !== d) return null;
  return t.getTime();
}

export interface LogFile {
  filename: string;
  content: string;
}

export async function readPreviousLogs(days = 7, now = Date.now()): Promise<LogFile[]> {
  if (!isNativeShell()) return [];
  let names: string[];
  try {
    names = (await fs.readDir('', BaseDirectory.AppLog)).filter((e) => e.isFile).map((e) => e.name);
  } catch (e) {
    log('warn', `[SessionLogger] Failed to read log directory: ${String(e)}`);
    return [];
  }
  const cutoff = now - days * DAY_MS;
  const wanted = names
    .filter((n) => {
      if (n === CURRENT_LOG) return true;
      const t = rotatedLogTime(n);
      return t !== null && t >= cutoff;
    })
    .sort();
  const files: LogFile[] = [];
  for (const filename of wanted) {
    try {
      files.push({ filename, content: await fs.readTextFile(filename, BaseDirectory.AppLog) });
    } catch (e) {
      log('warn', `[SessionLogger] Failed to read log file ${filename}: ${String(e)}`);
    }
  }
  return files;
}

export async function purgePreviousLogs(days = 7, now = Date.now()): Promise<void> {
  if (!isNativeShell()) return;
  try {
    const cutoff = now - days * DAY_MS;
    for (const e of await fs.readDir('', BaseDirectory.AppLog)) {
      const t = rotatedLogTime(e.name);
      if (e.isFile && t !== null && t < cutoff) {
        await fs.remove(e.name, BaseDirectory.AppLog).catch(() => {});
      }
    }
  } catch {
    // A log folder that cannot be listed is left as it is.
  }
}
