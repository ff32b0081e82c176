// The File Manager: every sample slot of the connected EP in its banks, with search, filters,
// sort, previews and sending files onto slots. The state lives in the page's controller, made and
// disposed here; FileManagerView draws it and forwards the user's actions.
import { useEffect, useState } from 'react';
import { FileManagerController } from '../../deviceTools/fileManager/fileManagerController';
import { leftDuringRun } from '../../deviceTools/fileManager/sendRun';
import { askOperation } from './SlotOperationDialogs';
import { preferences } from '../../platform/preferences';
import { useDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { openDeviceConfirm } from '../../shell/device/deviceConfirm';
import { askReplace } from '../../sampleEditor/askReplace';
import { openReplacePrompt } from '../../sampleEditor/loadFlows';
import { useEditorStore } from '../../sampleEditor/MultisampleContext';
import { ui, showNotice } from './fileManagerPageUi';
import { FileManagerView } from './FileManagerView';

export default function FileManagerPage() {
  const { controller: device } = useDeviceConnection();
  const editorStore = useEditorStore();
  const [fm, setFm] = useState<FileManagerController | null>(null);
  useEffect(() => {
    // The page reads the device itself: the background sample cache waits until it closes.
    device.suppressCacheSync();
    return () => device.unsuppressCacheSync();
  }, [device]);
  useEffect(() => {
    // Made here, where it can be disposed: a send run outlives the page until its current sample.
    const c = new FileManagerController(device, {
      ...ui,
      confirm: (q) =>
        openDeviceConfirm(device, {
          title: q.title,
          message: q.message,
          confirmLabel: q.confirmLabel,
          destructive: true,
        }),
      ask: (q, close) => askOperation(device, q, close),
      ...(editorStore
        ? {
            editor: {
              replacePrompt: (file, kind) => openReplacePrompt(editorStore.get().doc, file, kind),
              confirmReplace: askReplace,
            },
          }
        : {}),
    });
    c.set('autoPreview', preferences().get('autoPreviewOnSelect'));
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setFm(c);
    const onForce = () => void c.refresh();
    window.addEventListener('force-cache-sync', onForce);
    return () => {
      window.removeEventListener('force-cache-sync', onForce);
      const wasRunning = c.queue.isRunning;
      c.leave();
      if (!wasRunning) return c.dispose();
      void c.queue.whenIdle().then(() => {
        const s = c.queue.state;
        if (s) {
          const w = leftDuringRun(s);
          showNotice({ title: w.title, message: w.lines.join(' '), color: 'yellow', sticky: true });
        }
        c.dispose();
      });
    };
  }, [device, editorStore]);
  return fm ? <FileManagerView fm={fm} /> : null;
}
