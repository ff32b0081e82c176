// The frame's backup reminder: once per device per session, from the newest stored backup.
import { notifications } from '@mantine/notifications';
import { useEffect } from 'react';
import { getPreference } from '../../platform/preferences';
import { backupReminder } from '../backupReminder';
import { useOptionalDeviceConnection } from './DeviceConnectionProvider';
import { deviceBackups } from '../../deviceTools/backups/services';

export function useBackupReminder(): void {
  const device = useOptionalDeviceConnection();
  const serial = device?.state.isConnected ? (device.state.currentDevice?.serial ?? null) : null;
  const demo = device?.state.isMockMode ?? false;
  useEffect(() => {
    if (!serial) return;
    let live = true;
    void (async () => {
      const enabled = await getPreference('backupReminderEnabled').catch(() => true);
      const newest = await deviceBackups.latestDeviceBackup(serial).catch(() => null);
      if (!live) return;
      const notice = backupReminder({ serial, demo }, enabled, newest?.createdAt ?? null);
      if (notice) notifications.show({ ...notice });
    })();
    return () => {
      live = false;
    };
  }, [serial, demo]);
}
