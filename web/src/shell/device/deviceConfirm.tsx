// Confirmations bound to the EP they were opened for: a confirm answered after the device
// changed resolves null, so a page never writes to an EP the user did not confirm.
import { Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import type { ReactNode } from 'react';
import type {
  ConfirmTarget,
  DeviceConnectionController,
} from '../../sampler/deviceConnectionController';
import { showStaleNotice } from './deviceNotices';

export interface DeviceConfirmOptions {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  destructive?: boolean;
  /** The stale notice's text when the page has its own. */
  staleText?: string;
  /** Closes the question unanswered (null), without the stale notice: the caller says why. */
  close?: AbortSignal;
}

let opened = 0;

export function openDeviceConfirm(
  controller: DeviceConnectionController | null,
  o: DeviceConfirmOptions,
): Promise<ConfirmTarget | null> {
  if (!controller) {
    showStaleNotice(o.staleText);
    return Promise.resolve(null);
  }
  const target = controller.captureConfirmTarget();
  const id = `device-confirm-${++opened}`;
  return new Promise((resolve) => {
    let settled = false;
    const settle = (value: ConfirmTarget | null, stale: boolean) => {
      if (settled) return;
      settled = true;
      stopWatching();
      if (stale) showStaleNotice(o.staleText);
      resolve(value);
    };
    const onClose = () => {
      settle(null, false);
      modals.close(id);
    };
    const unwatchDevice = controller.onDeviceChange(() => {
      settle(null, true);
      modals.close(id);
    });
    const stopWatching = () => {
      unwatchDevice();
      o.close?.removeEventListener('abort', onClose);
    };
    if (o.close?.aborted) return onClose();
    o.close?.addEventListener('abort', onClose);
    modals.openConfirmModal({
      modalId: id,
      title: o.title,
      children: typeof o.message === 'string' ? <Text size="sm">{o.message}</Text> : o.message,
      labels: { confirm: o.confirmLabel, cancel: o.cancelLabel ?? 'Cancel' },
      confirmProps: o.destructive ? { color: 'red' } : undefined,
      onConfirm: () => {
        const current = controller.confirmTargetCurrent(target);
        settle(current ? target : null, !current);
      },
      onCancel: () => settle(null, false),
      onClose: () => settle(null, false),
    });
  });
}

const joinSlots = (slots: readonly number[]): string =>
  slots.length < 2
    ? slots.join('')
    : `${slots.slice(0, -1).join(', ')} and ${slots[slots.length - 1]}`;

/** "Your EP changed partway through, so only 2 of 5 samples were sent: slots 3 and 4." */
export function partwayText(done: readonly number[], total: number, verb: string): string {
  const n = done.length;
  return `Your EP changed partway through, so only ${n} of ${total} samples ${n === 1 ? 'was' : 'were'} ${verb}: slot${n === 1 ? '' : 's'} ${joinSlots(done)}.`;
}
