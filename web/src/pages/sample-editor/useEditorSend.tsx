// The page side of Save Sample and Send to Device: the pitch question as a modal, notices as
// toasts, the save dialog, and the hand-over to the File Manager.
import { Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import { useCallback, useMemo, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { setPendingSample } from '../../deviceTools/pending';
import { saveExportedFile } from '../../platform/exportSaving';
import type { EditorStore } from '../../sampleEditor/editorStore';
import {
  saveSample,
  sendControlState,
  sendToDevice,
  type Notice,
  type SendFlowDeps,
  type SendTarget,
} from '../../sampleEditor/send/editorSend';
import { askPitch } from '../../platform/ui/askPitch';
import { sendToSlot, type SlotQuestion } from '../../sampleEditor/send/sendToSlot';
import { guardOverwrite } from '../../deviceTools/overwriteGuard';
import { track } from '../../platform/analytics';
import { eventLog } from '../../projects/services';
import { durationAccount } from '../../sampleEditor/derived';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';

function confirmSlot(q: SlotQuestion): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (a: boolean) => {
      if (answered) return;
      answered = true;
      resolve(a);
    };
    modals.openConfirmModal({
      title: q.title,
      children: <Text size="sm">{q.message}</Text>,
      labels: { confirm: q.confirmLabel, cancel: 'Cancel' },
      cancelProps: { 'data-autofocus': 'true' },
      onConfirm: () => answer(true),
      onClose: () => answer(false),
    });
  });
}

const show = (n: Notice) =>
  notifications.show({ title: n.title, message: n.message, color: n.color });

export function useEditorSend(store: EditorStore) {
  const device = useOptionalDeviceConnection();
  const navigate = useNavigate();
  const running = useRef(false);
  const state = device?.state;
  const target: SendTarget = useMemo(
    () => ({
      isConnected: !!state?.isConnected,
      isDemo: !!state?.isMockMode,
      product: state?.currentDevice?.product ?? null,
    }),
    [state?.isConnected, state?.isMockMode, state?.currentDevice?.product],
  );
  const deps: SendFlowDeps = useMemo(
    () => ({
      askPitch,
      notify: show,
      turnOffDoubleSpeed: () => store.dispatch({ type: 'SET_PITCH_SHIFT_OCTAVES', value: 0 }),
      created: (event) => {
        void eventLog.logEvent('multisample_created', { ...event });
        track('multisample_created', { ...event });
      },
    }),
    [store],
  );
  const once = useCallback(async (fn: () => Promise<unknown>) => {
    // A second press while the file is built does nothing.
    if (running.current) return;
    running.current = true;
    try {
      await fn();
    } finally {
      running.current = false;
    }
  }, []);
  const save = useCallback(
    () => once(() => saveSample(store.get().doc, { ...deps, save: saveExportedFile })),
    [once, store, deps],
  );
  const send = useCallback(
    () =>
      once(async () => {
        const sent = await sendToDevice(store.get().doc, target, {
          ...deps,
          handOver: setPendingSample,
        });
        if (sent) navigate('/file-manager');
      }),
    [once, store, deps, target, navigate],
  );
  const controller = device?.controller;
  const sendBack = useCallback(
    () =>
      once(async () => {
        if (!controller) return;
        await sendToSlot(store.get().doc, controller, {
          ...deps,
          confirm: confirmSlot,
          keepOld: (items) =>
            guardOverwrite(controller.state.currentDevice?.serial ?? null, items, controller, {
              connection: controller,
              target: controller.captureConfirmTarget(),
            }),
          setOrigin: (origin) => store.dispatch({ type: 'SET_DEVICE_ORIGIN', origin }),
        });
      }),
    [once, store, deps, controller],
  );
  const control = (doc: Parameters<typeof sendControlState>[0]) =>
    sendControlState(doc, target, durationAccount(doc).isOverDurationLimit);
  return {
    deps,
    save,
    send,
    sendBack,
    canSendBack: !!controller && target.isConnected && !target.isDemo,
    control,
  };
}
