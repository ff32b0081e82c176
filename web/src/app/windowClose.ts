// Taking over the window's close: let pending work finish (at most 2,000 ms), then destroy the
// window through the navigation guard, so a page with unsaved work may still ask first.
import { listen } from '../platform/bridge';
import { CloseFlushers } from '../platform/frame/closeFlushers';
import { NavigationGuard } from '../platform/frame/navigationGuard';
import { log } from '../platform/log';
import { CLOSE_REQUESTED_EVENT, windowCommand } from '../platform/native';

export async function interceptWindowClose(): Promise<() => void> {
  let flushing = false;
  let unlisten: (() => void) | null = null;
  const onClose = async () => {
    if (flushing) return;
    flushing = true;
    try {
      const outcome = await CloseFlushers.flushAll();
      if (outcome.unfinished.length > 0)
        log(
          'warn',
          `[windowClose] Closing before these finished: ${outcome.unfinished.join(', ')}`,
        );
      for (const f of outcome.failed)
        log('warn', `[windowClose] ${f.name} failed while closing: ${String(f.error)}`);
    } finally {
      flushing = false;
    }
    // A page with unsaved work asks first; the host must not close the window behind the
    // question, so it is told the window stays until the page decides.
    if (NavigationGuard.active) void windowCommand('cancel_close').catch(() => {});
    NavigationGuard.run(() => {
      windowCommand('destroy').catch((e) => {
        log('error', `[windowClose] Could not destroy the window: ${String(e)}`);
        unlisten?.();
        unlisten = null;
        void windowCommand('close').catch(() => {});
      });
    });
  };
  try {
    unlisten = await listen(CLOSE_REQUESTED_EVENT, () => void onClose());
  } catch (e) {
    log('error', `[App] Could not hold the window close: ${String(e)}`);
  }
  return () => unlisten?.();
}
