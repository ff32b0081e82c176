// The Sample Editor page: the mode selector, the drop area and file list, and the side panels.
// The waveform and the zone and kit editors plug in beside the file list.
import { Button, FileButton, Group, Paper, SegmentedControl, Stack, Text } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { modals } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import { useCallback, useEffect, useRef, useState, type DragEvent } from 'react';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { isListMode, isSingleMode, type EditorMode } from '../../sampleEditor/document';
import { acceptsFile, loadFiles } from '../../sampleEditor/loadFlows';
import { DEMO_FAILURE, loadDemoSound, offersDemoSound } from '../../sampleEditor/demoSound';
import {
  openStemInEditor,
  STEM_LOAD_FAILED,
  takeEditorSlot,
  takeEditorStem,
} from '../../sampleEditor/editorHandOver';
import {
  FILES_WAITING_EVENT,
  readSharedFiles,
  sharedResultNotice,
  takeSharedUrls,
  unreadableNotice,
} from '../../sampleEditor/sharedFiles';
import { ZONES_ADJUSTED_NOTICE } from '../../sampleEditor/zones';
import {
  ZONES_ADJUSTED_MS,
  ZONES_ADJUSTED_ON_LOAD,
} from '../../deviceTools/fileManager/editorOpen';
import {
  FitMorePanel,
  HistoryPanel,
  OutputSettingsPanel,
  RootNotePanel,
  SaveSamplePanel,
  TempoPanel,
} from './panels';
import { clearAllQuestion, clearedNotice, STALE_CLEAR } from './clearAll';
import { KeyboardPanel } from './KeyboardPanel';
import { BulkTools } from './BulkTools';
import { DistributePanel } from './DistributePanel';
import { KitPadGrid } from './KitPadGrid';
import { SampleTable } from './SampleTable';
import { ZoneLane } from './ZoneLane';
import { SampleToolsWindow } from './SampleToolsWindow';
import { ChopWindowHost } from './ChopWindow';
import { SingleSamplePanel } from './SingleSamplePanel';
import { SoundKnobs } from './SoundKnobs';
import { editorKey, openPickerRefusal } from './shortcuts';
import { showUndoNotice } from './undoNotice';
import { useEditorSend } from './useEditorSend';
import { askReplace } from '../../sampleEditor/askReplace';
import { onTourAction } from '../../tours/service';
import { modeDemoAction, NO_MODE_DEMO } from './tourModeDemo';
import { ChipRow } from '../../platform/ui/ChipRow';

const MODE_CHOICES = [
  { label: 'One Shot', value: 'single' },
  { label: 'Key', value: 'pitched' },
  { label: 'Loop', value: 'loop' },
  { label: 'Multisample', value: 'multisample' },
];

async function readFiles(list: File[]) {
  return Promise.all(
    list.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })),
  );
}

export default function SampleEditorPage() {
  const m = useMultisample();
  const { state, dispatch, store } = m;
  const [listLayout, setListLayout] = useState<'multisample' | 'kit'>('multisample');
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const canAdd = m.canAddSample;
  // Phones choose the mode from a row of chips that scrolls sideways.
  const phone = useMediaQuery('(max-width: 600px)') ?? false;
  const { save, send } = useEditorSend(store);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const key = editorKey(e);
      if (!key) return;
      e.preventDefault();
      if (key === 'undo') store.undo();
      else if (key === 'redo') store.redo();
      else if (key === 'save') void save();
      else if (key === 'send') void send();
      else {
        const refusal = openPickerRefusal(store.get().doc.mode, canAdd);
        if (refusal) notifications.show({ ...refusal, color: 'orange' });
        else addButton.current?.click();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store, canAdd, save, send]);

  // The tours show the multisample and drum-kit editors, then put the user's mode back.
  const modeDemo = useRef(NO_MODE_DEMO);
  useEffect(
    () =>
      onTourAction((action) => {
        const r = modeDemoAction(action, store.get().doc.mode, modeDemo.current);
        if (!r) return;
        modeDemo.current = r.demo;
        if (!r.set) return;
        if (isListMode(r.set)) setListLayout(r.set === 'kit' ? 'kit' : 'multisample');
        dispatch({ type: 'SET_MODE', mode: r.set, carrySample: true });
      }),
    [dispatch, store],
  );

  const load = useCallback(
    async (files: File[], target?: { note: number; pad?: boolean }) => {
      const accepted = files.filter((f) => acceptsFile(f.name, f.type));
      if (accepted.length === 0) return;
      setBusy(true);
      try {
        const result = await loadFiles(await readFiles(accepted), {
          store,
          confirmReplace: askReplace,
          ...(target ? { target } : {}),
        });
        if (result.error)
          notifications.show({ title: 'Error', message: result.error, color: 'red' });
        if (result.zonesAdjusted) notifications.show(ZONES_ADJUSTED_NOTICE);
        const swap = result.padReplaced;
        if (swap)
          showUndoNotice(
            'Pad Replaced',
            `Replaced "${swap.previous.name}" with "${swap.replacement.name}".`,
            () => store.dispatch({ type: 'UNDO_KIT_PAD_REPLACE', ...swap }),
          );
      } finally {
        setBusy(false);
      }
    },
    [store],
  );

  // A file another tool handed over (a stem, a take) replaces the document as the page opens.
  useEffect(() => {
    const stem = takeEditorStem();
    if (!stem) return;
    void openStemInEditor(stem, store).then(
      (ok) => ok || notifications.show({ ...(stem.failure ?? STEM_LOAD_FAILED), color: 'red' }),
    );
  }, [store]);

  // A sampler slot the File Manager opened replaces the document as the page opens.
  useEffect(() => {
    const slot = takeEditorSlot();
    if (!slot) return;
    store.dispatchBatch(slot.actions, 'Open Sample');
    if (slot.zonesAdjusted)
      notifications.show({ ...ZONES_ADJUSTED_ON_LOAD, autoClose: ZONES_ADJUSTED_MS });
  }, [store]);

  // Files handed over by the system wait in session storage; taken once, as the page opens and
  // whenever more arrive while it is open.
  useEffect(() => {
    const takeWaiting = () => {
      const urls = takeSharedUrls(sessionStorage);
      if (urls.length === 0) return;
      void (async () => {
        setBusy(true);
        try {
          const { files, unreadable } = await readSharedFiles(urls);
          if (unreadable.length)
            notifications.show({ ...unreadableNotice(unreadable), color: 'red' });
          if (files.length === 0) return;
          const result = await loadFiles(files, { store, confirmReplace: askReplace });
          if (result.error)
            notifications.show({ title: 'Error', message: result.error, color: 'red' });
          const notice = sharedResultNotice(result, files.length, store.get().doc.mode);
          if (notice) notifications.show({ ...notice });
        } finally {
          setBusy(false);
        }
      })();
    };
    takeWaiting();
    window.addEventListener(FILES_WAITING_EVENT, takeWaiting);
    return () => window.removeEventListener(FILES_WAITING_EVENT, takeWaiting);
  }, [store]);

  const tryDemo = async () => {
    setBusy(true);
    try {
      if ((await loadDemoSound(store)) === 'failed')
        notifications.show({ message: DEMO_FAILURE, color: 'red' });
    } finally {
      setBusy(false);
    }
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    if (!e.dataTransfer.types.includes('Files')) return;
    void load([...e.dataTransfer.files]);
  };

  const chooseMode = (value: string) => {
    const mode: EditorMode =
      value === 'multisample' && isSingleMode(state.mode) ? listLayout : (value as EditorMode);
    dispatch({ type: 'SET_MODE', mode, carrySample: true });
  };

  const files = m.activeFiles;

  const clearAll = () => {
    const count = files.length;
    const mode = state.mode;
    modals.openConfirmModal({
      title: 'Clear All Samples',
      children: (
        <Text size="sm">
          {clearAllQuestion(mode, count, true, /mac/i.test(navigator.platform))}
        </Text>
      ),
      labels: { confirm: 'Clear All', cancel: 'Cancel' },
      confirmProps: { color: 'red' },
      onConfirm: () => {
        store.dispatch({ type: 'CLEAR_ALL_FILES' });
        const entry = store.get().history.past.at(-1);
        const notice = clearedNotice(mode, count);
        const id = notifications.show({
          ...notice,
          message: (
            <Group justify="space-between">
              <Text size="sm">{notice.message}</Text>
              <Button
                size="compact-xs"
                variant="subtle"
                onClick={() => {
                  notifications.hide(id);
                  if (!store.undoIfLatest(entry)) notifications.show(STALE_CLEAR);
                }}
              >
                Undo
              </Button>
            </Group>
          ),
        });
      },
    });
  };

  return (
    <Group align="flex-start" p="md" gap="md" wrap="nowrap">
      <Stack style={{ flex: 1, minWidth: 0 }}>
        {phone ? (
          <div data-tour="sample-editor.mode">
            <ChipRow
              label="Editor mode"
              data={MODE_CHOICES}
              value={state.mode === 'kit' ? 'multisample' : state.mode}
              onChange={chooseMode}
            />
          </div>
        ) : (
          <SegmentedControl
            data-tour="sample-editor.mode"
            aria-label="Editor mode"
            data={MODE_CHOICES}
            value={state.mode === 'kit' ? 'multisample' : state.mode}
            onChange={chooseMode}
          />
        )}
        {isListMode(state.mode) && (
          <SegmentedControl
            data-tour="sample-editor.multisample"
            aria-label="Multisample layout"
            size="xs"
            data={[
              { label: 'Melodic', value: 'multisample' },
              { label: 'Drum Kit', value: 'kit' },
            ]}
            value={state.mode}
            onChange={(v) => {
              const layout = v === 'kit' ? 'kit' : 'multisample';
              setListLayout(layout);
              dispatch({ type: 'SET_MODE', mode: layout, carrySample: true });
            }}
          />
        )}
        <Paper
          withBorder
          p="lg"
          data-testid="sample-drop"
          data-tour="sample-editor.add-samples"
          onDragOver={(e) => e.preventDefault()}
          onDrop={onDrop}
          aria-busy={busy}
        >
          <Stack align="center" gap="xs">
            <Text size="sm">Drop WAV, AIFF or MP3 files here</Text>
            {m.canAddSample && (
              <FileButton onChange={(f) => void load(f)} accept=".wav,.aiff,.aif,.mp3" multiple>
                {(props) => (
                  <Button variant="light" {...props} ref={addButton}>
                    Add Samples
                  </Button>
                )}
              </FileButton>
            )}
            {offersDemoSound(state, busy) && (
              <Button variant="subtle" size="compact-sm" onClick={() => void tryDemo()}>
                Try a Demo Sound
              </Button>
            )}
          </Stack>
        </Paper>
        {isSingleMode(state.mode) && <SingleSamplePanel />}
        {state.mode === 'multisample' && <ZoneLane />}
        {state.mode === 'kit' && (
          <div data-tour="sample-editor.kit">
            <KitPadGrid onDropFiles={(f, note) => void load(f, { note, pad: true })} />
          </div>
        )}
        {isListMode(state.mode) && <BulkTools />}
        {isListMode(state.mode) && files.length >= 2 && <DistributePanel />}
        {files.length > 0 && (
          <div data-tour="sample-editor.params">
            <SoundKnobs />
          </div>
        )}
        {state.mode !== 'kit' && (
          <KeyboardPanel onDropFiles={(f, note) => void load(f, { note })} />
        )}
        {files.length > 0 && (
          <Group justify="flex-end">
            <Button size="compact-sm" variant="subtle" color="red" onClick={clearAll}>
              Clear All
            </Button>
          </Group>
        )}
        {files.length > 0 && <SampleTable onEdit={setEditing} />}
        {editing !== null && isListMode(state.mode) && (
          <SampleToolsWindow index={editing} onClose={() => setEditing(null)} />
        )}
        <ChopWindowHost />
      </Stack>
      <Stack w={300}>
        {state.mode === 'loop' && <TempoPanel />}
        {state.mode === 'pitched' && <RootNotePanel />}
        <div data-tour="sample-editor.output">
          <OutputSettingsPanel />
        </div>
        <FitMorePanel />
        <div data-tour="sample-editor.save">
          <SaveSamplePanel />
        </div>
        <HistoryPanel />
      </Stack>
    </Group>
  );
}
