// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { purgePreviousLogs, readPreviousLogs, rotatedLogTime } from './nativeLogs';
import { setBridgeTransport } from './bridge';
import { sessionLog } from './log';
import { createFakeBridge } from '../../test-support/fakeBridge';

afterEach(() => {
  setBridgeTransport(null);
  sessionLog.clear();
});

const now = new Date(2026, 5, 15, 12, 0, 0).getTime();

function logFolder(files: Record<string, string>, unreadable: string[] = []) {
  const removed: string[] = [];
  const bridge = createFakeBridge({
    'plugin:fs|read_dir': () =>
      Object.keys(files).map((name) => ({
        name,
        isFile: true,
        isDirectory: false,
        isSymlink: false,
      })),
    'plugin:fs|read_text_file': (p) => {
      const path = (p as { path: string }).path;
      if (unreadable.includes(path)) throw 'denied';
      return new TextEncoder().encode(files[path]);
    },
    'plugin:fs|remove': (p) => {
      removed.push((p as { path: string }).path);
      return null;
    },
  });
  setBridgeTransport(bridge);
  return { bridge, removed };
}

describe('rotated log names', () => {
  it.each([
    ['session_2026-06-10_08-30-00.log', new Date(2026, 5, 10, 8, 30, 0).getTime()],
    ['session_2026-06-10_08-30-00.log.bak', new Date(2026, 5, 10, 8, 30, 0).getTime()],
    ['session.log', null],
    ['session.log.2026-06-10', null],
    ['session_2026-02-31_00-00-00.log', null],
    ['other_2026-06-10_08-30-00.log', null],
  ])('%s', (name, t) => {
    expect(rotatedLogTime(name)).toBe(t);
  });
});

describe('previous logs', () => {
  it('reads the current file and rotated files of the last 7 days, sorted, skipping failures', async () => {
    logFolder(
      {
        'session.log': 'current',
        'session_2026-06-14_09-00-00.log': 'yesterday',
        'session_2026-06-08_11-59-59.log': 'too old',
        'session_2026-06-12_10-00-00.log': 'locked',
        'notes.txt': 'not a log',
      },
      ['session_2026-06-12_10-00-00.log'],
    );
    const files = await readPreviousLogs(7, now);
    expect(files).toEqual([
      { filename: 'session.log', content: 'current' },
      { filename: 'session_2026-06-14_09-00-00.log', content: 'yesterday' },
    ]);
    expect(sessionLog.entries().map((e) => e.message)).toEqual([
      '[SessionLogger] Failed to read log file session_2026-06-12_10-00-00.log: denied',
    ]);
  });

  it('purges only rotated files older than 7 days', async () => {
    const { removed } = logFolder({
      'session.log': '',
      'session_2026-06-01_00-00-00.log': '',
      'session_2026-06-01_00-00-00.log.bak': '',
      'session_2026-06-14_00-00-00.log': '',
      'keep.txt': '',
    });
    await purgePreviousLogs(7, now);
    expect(removed.sort()).toEqual([
      'session_2026-06-01_00-00-00.log',
      'session_2026-06-01_00-00-00.log.bak',
    ]);
  });

  it('gives an empty list with a warning when the folder cannot be listed', async () => {
    setBridgeTransport(createFakeBridge({}));
    expect(await readPreviousLogs(7, now)).toEqual([]);
    expect(sessionLog.entries()[0].message).toMatch(
      /^\[SessionLogger\] Failed to read log directory:/,
    );
    await expect(purgePreviousLogs(7, now)).resolves.toBeUndefined();
  });

  it('does nothing outside the native shell', async () => {
    expect(await readPreviousLogs()).toEqual([]);
  });
});
