// Plugs the stem client into the frame (whether the Stem Splitter is shown), Settings (recent
// splits) and the notices; the navigation is the client's first user at start-up.
import { notifications } from '@mantine/notifications';
import { useEffect } from 'react';
import type { BatchFile } from '../batch/queue';
import { useBatchProcessor } from '../pages/batch-processor/BatchProcessorContext';
import { isNativeShell } from '../platform/bridge';
import { settingsServices } from '../pages/settings/settingsServices';
import { stemsClient, stemsHooks } from '../stems';
import { frameSlots } from './slots';

let installed = false;

export function installStemsArea(): void {
  if (installed) return;
  installed = true;
  stemsHooks.notify = (n) =>
    notifications.show({
      id: n.id,
      title: n.title,
      message: n.message,
      color: n.color,
      autoClose: n.color === 'green' || n.color === 'blue' ? 6000 : false,
    });
  stemsHooks.hideNotices = (ids) => ids.forEach((id) => notifications.hide(id));
  stemsHooks.openPage = () => {
    window.location.hash = '#/stem-splitter';
  };
  frameSlots.stemsAvailable = () => stemsClient.available();
  frameSlots.subscribeStemsAvailable = (listener) => stemsClient.state.subscribe(listener);
  const recent = settingsServices.recentSplits;
  recent.changed = () => void stemsClient.refreshAfterPrune();
  // The navigation is the client's first user: the interrupted split and the model status.
  if (isNativeShell()) void stemsClient.use();
}

/** Lends the stem results the Batch Processor's queue; mounted inside its provider. */
export function StemsBatchHandOff(): null {
  const { controller } = useBatchProcessor();
  useEffect(() => {
    const add = (files: BatchFile[]) => controller.addFiles(files);
    stemsHooks.addToBatch = add;
    return () => {
      if (stemsHooks.addToBatch === add) stemsHooks.addToBatch = null;
    };
  }, [controller]);
  return null;
}
