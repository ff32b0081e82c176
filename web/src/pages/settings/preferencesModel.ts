// What the Preferences controls do beyond showing themselves: saving a switch so a failed save is
// put back, and the one update check shared by Preferences and About.
import { track } from '../../platform/analytics';
import { isNativeShell } from '../../platform/bridge';
import { preferences, setPreference } from '../../platform/preferences';
import { valueStore } from '../../platform/valueStore';
import { notify, notifyError } from './notify';
import { settingsServices as svc, type UpdateCheckResult } from './settingsServices';

/**
 * Saves a switch's preference; when the save fails the value goes back in the store too, so the
 * switch the user sees put back is what the app goes by, and a later write does not keep the
 * change the user was told had failed.
 */
export async function savePreferenceSwitch(
  field: 'backupReminderEnabled' | 'autoCheckForUpdates',
  on: boolean,
): Promise<void> {
  const p = preferences();
  await p.init();
  const had = p.has(field);
  const old = p.get(field);
  try {
    await setPreference(field, on);
  } catch (e) {
    if (p.get(field) === on) {
      if (had) p.set(field, old);
      else p.reset(field);
    }
    throw e;
  }
}

// One update check at a time, shown on both of its buttons (Preferences and About).
export const updateCheckBusy = valueStore(false);

export async function runUpdateCheck() {
  if (!isNativeShell()) {
    notify('Not Available', 'Update checking is only available in the desktop app', 'yellow');
    return;
  }
  // A press while a check runs would only ask again.
  if (updateCheckBusy.get()) return;
  updateCheckBusy.set(true);
  let r: UpdateCheckResult;
  try {
    r = await svc.checkForUpdates();
  } catch {
    notifyError('Update Check Failed', 'Could not check for updates. Please try again later.');
    return;
  } finally {
    updateCheckBusy.set(false);
  }
  track('update_checked', { updateAvailable: r.kind !== 'none' });
  if (r.kind === 'available')
    notify('Update Available', `Version ${r.version} is available`, 'cyan');
  else if (r.kind === 'no-download')
    notify(
      'Update Available Soon',
      `Version ${r.version} is available, but there is no download for your device yet. Please check back shortly.`,
      'cyan',
    );
  else notify('No Updates', 'You are using the latest version', 'green');
}
