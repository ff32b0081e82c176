// @vitest-environment node
import { beforeEach, expect, it } from 'vitest';
import { STALE_AFTER_MS, backupReminder, resetRemindersForTests } from './backupReminder';

beforeEach(resetRemindersForTests);

it.each([
  ['no backup', null, 'You have no backup for this device yet.'],
  ['a stale backup', 1_000_000 - STALE_AFTER_MS, 'It has been a while since your last backup.'],
  ['a fresh backup', 1_000_000 - STALE_AFTER_MS + 1, null],
])('%s', (_n, newest, start) => {
  const n = backupReminder({ serial: 'S1', demo: false }, true, newest, 1_000_000);
  if (start === null) expect(n).toBeNull();
  else expect(n?.message.startsWith(start)).toBe(true);
});

it('reminds once per serial, never for the demo device or with reminders off', () => {
  expect(backupReminder({ serial: 'D', demo: true }, true, null)).toBeNull();
  expect(backupReminder({ serial: 'A', demo: false }, false, null)).toBeNull();
  expect(backupReminder({ serial: 'A', demo: false }, true, null)?.id).toBe('backup-reminder-A');
  expect(backupReminder({ serial: 'A', demo: false }, true, null)).toBeNull();
});
