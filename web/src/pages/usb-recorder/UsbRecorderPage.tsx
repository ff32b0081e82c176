// The USB Recorder page on the native capture plugin. Hidden by this version's feature set; the
// route is registered so the page is built and tested, and reachable once the set allows it.
import { notifications } from '@mantine/notifications';
import { useMemo } from 'react';
import { useNavigate } from 'react-router-dom';
import { isNativeShell } from '../../platform/bridge';
import { absoluteFolderStore } from '../../platform/files';
import { packStore } from '../../projects/services';
import { nativeCaptureClient } from '../../recorder/captureClient';
import { RecorderSession, type Notice } from '../../recorder/recorderSession';
import { handStemToEditor } from '../../sampleEditor/editorHandOver';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { RecorderView, type TakeEditor } from './RecorderView';

export function showRecorderNotice(n: Notice): void {
  notifications.show({
    title: n.title,
    message: n.message,
    color: n.tone,
    autoClose: n.tone === 'green' ? 6000 : false,
  });
}

export default function UsbRecorderPage() {
  const inShell = isNativeShell();
  const session = useMemo(
    () =>
      new RecorderSession({
        client: nativeCaptureClient(),
        folderAt: absoluteFolderStore,
        notify: showRecorderNotice,
        packs: inShell ? packStore : null,
      }),
    [inShell],
  );
  const navigate = useNavigate();
  const multisample = useMultisample();
  const editor: TakeEditor = {
    holdsFiles: () => multisample.activeFiles.length > 0,
    open: (file) => {
      handStemToEditor(file);
      navigate('/sample-editor');
    },
  };
  return (
    <RecorderView
      session={session}
      notify={showRecorderNotice}
      canSaveToLibrary={inShell}
      editor={editor}
    />
  );
}
