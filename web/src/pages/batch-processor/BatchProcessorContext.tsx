// The application-wide Batch Processor: one controller for the queue, so it survives moving
// between pages, its settings kept in local storage and its queue in the session store.
import { Button, Group, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { setPendingBatch } from '../../deviceTools/pending';
import { errorMessage } from '../../platform/errors';
import { saveExportedFile } from '../../platform/exportSaving';
import { log } from '../../platform/log';
import { useRecoverableTool, useSessionPersistence } from '../../unsavedWork';
import { BatchController, defaultProcess, type BatchDeps } from '../../batch/controller';
import type { Notice } from '../../batch/outputs';
import type { BatchState } from '../../batch/queue';
import {
  recoveredState,
  SESSION_SAVE_DELAY_MS,
  sessionLabel,
  sessionState,
} from '../../batch/session';
import { loadBatchSettings } from '../../batch/settings';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { askPitch } from '../../platform/ui/askPitch';

const BatchContext = createContext<BatchController | null>(null);

const UNSAVED_ID = 'batch-unsaved-zip';

function UnsavedZipActions({ controller }: { controller: BatchController }) {
  const saving = useSyncExternalStore(controller.saving.subscribe, controller.saving.get);
  return (
    <Group gap="xs" mt="xs">
      <Button
        size="xs"
        loading={saving}
        onClick={() => {
          notifications.hide(UNSAVED_ID);
          void controller.saveUnsaved();
        }}
      >
        {saving ? 'Saving' : 'Save ZIP'}
      </Button>
      <Button
        size="xs"
        variant="default"
        onClick={() => {
          controller.discardUnsaved();
          notifications.hide(UNSAVED_ID);
        }}
      >
        Discard
      </Button>
    </Group>
  );
}

function showBatchNotice(n: Notice, controller: BatchController) {
  const unsaved = n.title === 'ZIP Not Saved';
  const id = unsaved ? UNSAVED_ID : `batch-${n.title}`;
  notifications.hide(id);
  notifications.show({
    id,
    title: n.title,
    color: n.color,
    autoClose: n.lasting ? false : 6000,
    message: unsaved ? (
      <>
        <Text size="sm">{n.message}</Text>
        <UnsavedZipActions controller={controller} />
      </>
    ) : (
      n.message
    ),
  });
}

function askSaveFirst(message: string): Promise<'save' | 'discard' | 'close'> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (a: 'save' | 'discard' | 'close') => {
      if (answered) return;
      answered = true;
      resolve(a);
    };
    modals.openConfirmModal({
      title: 'Save the Last Batch First?',
      children: <Text size="sm">{message}</Text>,
      labels: { confirm: 'Save ZIP', cancel: 'Discard and Start' },
      onConfirm: () => answer('save'),
      onCancel: () => answer('discard'),
      onClose: () => answer('close'),
    });
  });
}

export function defaultBatchDeps(controller: () => BatchController): BatchDeps {
  return {
    process: defaultProcess,
    saveZip: async (bytes, fileName) => {
      try {
        const r = await saveExportedFile(bytes, fileName, {
          kind: 'batch-processor',
          title: 'Save ZIP',
          filters: [{ name: 'ZIP Archive', extensions: ['zip'] }],
        });
        return r.result === 'cancelled' ? { result: 'cancelled' } : { result: r.result };
      } catch (e) {
        return { result: 'failed', error: errorMessage(e) };
      }
    },
    handOff: (batch) => setPendingBatch(batch),
    notify: (n) => showBatchNotice(n, controller()),
    askSaveFirst,
    askPitch,
  };
}

export function BatchProcessorProvider({
  children,
  controller: given,
}: {
  children: ReactNode;
  controller?: BatchController;
}) {
  const controller = useMemo(() => {
    if (given) return given;
    const c: BatchController = new BatchController(
      loadBatchSettings(),
      defaultBatchDeps(() => c),
    );
    return c;
  }, [given]);
  const persistence = useSessionPersistence('batch_processor', (e) =>
    log('error', `[BatchProcessorContext] Session persistence error: ${errorMessage(e)}`),
  );
  const state = useSyncExternalStore(controller.store.subscribe, controller.store.get);
  const deviceFormat = useOptionalDeviceConnection()?.state.soundFormat ?? null;
  useEffect(() => controller.setDeviceFormat(deviceFormat), [controller, deviceFormat]);

  // The queue is kept a moment after the last change, and once when a run starts.
  useEffect(() => {
    if (state.queue.length === 0) return;
    const save = () =>
      void persistence
        .saveCurrentSession(
          sessionState(state),
          state.queue.length,
          sessionLabel(state.queue.length),
        )
        .catch((e: unknown) =>
          log('error', `[BatchProcessorContext] Session persistence error: ${errorMessage(e)}`),
        );
    if (state.isProcessing) return;
    const timer = setTimeout(save, SESSION_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [state, persistence]);
  const running = state.isProcessing;
  useEffect(() => {
    if (!running) return;
    const s = controller.state;
    void persistence
      .saveCurrentSession(sessionState(s), s.queue.length, sessionLabel(s.queue.length))
      .catch(() => {});
  }, [running, controller, persistence]);

  const tool = useMemo(
    () => ({
      recoverSession: async (record: { state: Record<string, unknown> }) => {
        const recovered = recoveredState(record.state);
        if (!recovered.queue?.length) return false;
        controller.dispatch({ type: 'RECOVER_SESSION', state: recovered });
        return true;
      },
    }),
    [controller],
  );
  useRecoverableTool('batch_processor', tool);

  return <BatchContext.Provider value={controller}>{children}</BatchContext.Provider>;
}

export function useBatchProcessor(): { controller: BatchController; state: BatchState } {
  const controller = useContext(BatchContext);
  if (!controller)
    throw new Error('useBatchProcessor must be used within a BatchProcessorProvider');
  const state = useSyncExternalStore(controller.store.subscribe, controller.store.get);
  return { controller, state };
}
