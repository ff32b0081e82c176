// The notices a device job raises outside any dialog: the provider, the dialogs and the pages
// all show them, so they live below each of those.
import { notifications } from '@mantine/notifications';

export const STALE_NOTICE_ID = 'device-confirm-stale';
export const STALE_TEXT = 'Your EP changed, so nothing was changed on it.';

/** The yellow "Your EP Changed" notice shown when a device job found another EP. */
export function showStaleNotice(text: string = STALE_TEXT): void {
  notifications.show({
    id: STALE_NOTICE_ID,
    color: 'yellow',
    title: 'Your EP Changed',
    message: text,
    autoClose: 6_000,
  });
}

export function showDeviceNotAnswering(message: string): void {
  notifications.show({
    id: 'device-not-answering',
    color: 'red',
    title: 'Device Not Answering',
    message,
    autoClose: false,
  });
}
