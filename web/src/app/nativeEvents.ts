// The shell's events: a second launch brings the window forward; tray activity is logged.
import { listen } from '../platform/bridge';
import { log } from '../platform/log';
import { NEW_INSTANCE_EVENT, SYSTEM_TRAY_EVENT, windowCommand } from '../platform/native';

export async function bringWindowForward(): Promise<void> {
  try {
    if (!(await windowCommand<boolean>('is_visible'))) await windowCommand('show');
  } catch {
    // Window control is best effort.
  }
  try {
    if (await windowCommand<boolean>('is_minimized')) {
      await windowCommand('unminimize');
      await windowCommand('set_focus');
    }
  } catch {
    // A window that cannot be raised stays where it is; the second launch is still handled.
  }
}

export async function listenToShellEvents(): Promise<() => void> {
  const offs: (() => void)[] = [];
  try {
    offs.push(await listen(NEW_INSTANCE_EVENT, () => void bringWindowForward()));
  } catch {
    // A host without single-instance events: a second launch opens its own window.
  }
  try {
    offs.push(
      await listen<{ message?: string }>(SYSTEM_TRAY_EVENT, (p) =>
        log('info', String(p?.message ?? '')),
      ),
    );
  } catch {
    // A host without a tray has no tray messages to log.
  }
  return () => offs.forEach((f) => f());
}
