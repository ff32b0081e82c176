// The backup reminder: once per device serial per session, when reminders are on and the device
// has no backup or only one older than 720 hours.
export const STALE_AFTER_MS = 720 * 3_600_000;

export interface ReminderNotice {
  id: string;
  title: string;
  message: string;
  color: 'yellow';
  autoClose: number;
}

const reminded = new Set<string>();

export function backupReminder(
  device: { serial: string; demo: boolean } | null,
  enabled: boolean,
  newestBackupAt: number | null,
  now = Date.now(),
): ReminderNotice | null {
  if (!device || device.demo || !enabled || reminded.has(device.serial)) return null;
  const none = newestBackupAt === null;
  if (!none && now - newestBackupAt < STALE_AFTER_MS) return null;
  reminded.add(device.serial);
  return {
    id: `backup-reminder-${device.serial}`,
    title: 'Back up your device',
    message: none
      ? 'You have no backup for this device yet. A quick backup keeps your projects and samples safe.'
      : 'It has been a while since your last backup. A quick backup keeps your projects and samples safe.',
    color: 'yellow',
    autoClose: 12_000,
  };
}

export function resetRemindersForTests() {
  reminded.clear();
}
