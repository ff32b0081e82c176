// The Sample Packs page: the list of packs with the size warning, one pack open for editing
// (`?pack=<id>`), imports from a folder, picked files or a pack ZIP, and the saving actions.
import {
  Alert,
  Button,
  Checkbox,
  Group,
  NumberInput,
  Paper,
  Progress,
  Stack,
  Table,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useSearchParams } from 'react-router-dom';
import { getPlatform } from '../../platform/appInfo';
import { formatBytesBinary } from '../../platform/bytes';
import { saveExportedFile, saveFilesToFolder } from '../../platform/exportSaving';
import { DB_VERSION_CHANGED } from '../../projects/store/db';
import type { PackStore, PackSummary } from '../../projects/packs/store';
import { PACK_LIBRARY_COMFORT_BYTES } from '../../projects/packs/store';
import { eventLog, packStore } from '../../projects/services';
import { isMobile } from '../../shell/tools';
import { PackSendPanel } from './PackSendPanel';
import {
  createPackActions,
  RELOAD_TEXT,
  RELOAD_TITLE,
  type ActionResult,
  type PackActions,
  type PickedFile,
} from './packActions';

export interface SamplePacksDeps {
  store: PackStore;
  actions: PackActions;
}

function show(result: ActionResult) {
  const list = result.ok ? result.notices : [result.notice];
  for (const n of list) notifications.show({ title: n.title, message: n.message, color: n.color });
}

const picked = (files: FileList | null): PickedFile[] =>
  Array.from(files ?? []).map((f) => ({
    fileName: f.name,
    size: f.size,
    read: async () => new Uint8Array(await f.arrayBuffer()),
  }));

function FileButton({
  label,
  onFiles,
  accept,
  folder,
  multiple,
  disabled,
}: {
  label: string;
  onFiles: (files: FileList | null) => void;
  accept?: string;
  folder?: boolean;
  multiple?: boolean;
  disabled?: boolean;
}) {
  const input = useRef<HTMLInputElement>(null);
  const extra = folder ? { webkitdirectory: '', directory: '' } : {};
  return (
    <>
      <input
        ref={input}
        type="file"
        hidden
        accept={accept}
        multiple={multiple || folder}
        aria-label={label}
        onChange={(e) => {
          onFiles(e.currentTarget.files);
          e.currentTarget.value = '';
        }}
        {...extra}
      />
      <Button variant="default" disabled={disabled} onClick={() => input.current?.click()}>
        {label}
      </Button>
    </>
  );
}

export function PackDetail({
  packId,
  summary,
  actions,
  onChanged,
  disabled,
}: {
  packId: string;
  summary: PackSummary;
  actions: PackActions;
  onChanged: () => void;
  disabled: boolean;
}) {
  const [name, setName] = useState(summary.name);
  const act = async (p: Promise<ActionResult>) => {
    const r = await p;
    show(r);
    onChanged();
  };
  return (
    <Paper withBorder p="md" radius="md" aria-label={`Pack ${summary.name}`}>
      <Stack>
        <Group align="end">
          <TextInput
            label="Pack name"
            value={name}
            onChange={(e) => setName(e.currentTarget.value)}
            disabled={disabled}
          />
          <Button
            variant="default"
            disabled={disabled || name === summary.name}
            onClick={() => void act(actions.rename(packId, name))}
          >
            Rename
          </Button>
        </Group>
        {summary.description ? <Text size="sm">{summary.description}</Text> : null}
        <Group data-tour="sample-packs.actions">
          <Button disabled={disabled} onClick={() => void act(actions.saveCopy(packId))}>
            Save a Copy
          </Button>
          <Button
            variant="default"
            disabled={disabled}
            onClick={() => void act(actions.saveWavs(packId))}
          >
            Save Samples as WAVs
          </Button>
          <Button
            color="red"
            variant="light"
            disabled={disabled}
            onClick={() => void act(actions.deletePack(packId))}
          >
            Delete Pack
          </Button>
        </Group>
        <Table>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Sample</Table.Th>
              <Table.Th>Slot</Table.Th>
              <Table.Th>Format</Table.Th>
              <Table.Th />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {summary.sampleSummaries.map((s) => (
              <Table.Tr key={s.id} data-testid="pack-sample">
                <Table.Td>{s.name}</Table.Td>
                <Table.Td>
                  <NumberInput
                    aria-label={`Slot of ${s.name}`}
                    w={90}
                    min={1}
                    max={999}
                    allowDecimal={false}
                    defaultValue={s.slot ?? ''}
                    disabled={disabled}
                    onBlur={(e) => {
                      const text = e.currentTarget.value.trim();
                      const slot = text === '' ? undefined : Number(text);
                      if (slot !== s.slot) void act(actions.setSlot(packId, s.id, slot));
                    }}
                  />
                </Table.Td>
                <Table.Td>
                  <Text
                    size="xs"
                    c="dimmed"
                  >{`${s.sampleRate} Hz · ${s.bitDepth}-bit · ${s.channels === 1 ? 'mono' : 'stereo'}`}</Text>
                </Table.Td>
                <Table.Td>
                  <Button
                    size="xs"
                    variant="subtle"
                    color="red"
                    disabled={disabled}
                    onClick={() => void act(actions.removeSample(packId, s.id))}
                  >
                    Remove
                  </Button>
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </Stack>
    </Paper>
  );
}

export function SamplePacksScreen({
  store,
  actions,
  sendPanel,
}: SamplePacksDeps & { sendPanel?: (packId: string, disabled: boolean) => ReactNode }) {
  const [packs, setPacks] = useState<PackSummary[] | null>(null);
  const [params, setParams] = useSearchParams();
  const [stale, setStale] = useState(actions.stale);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [ticked, setTicked] = useState<string[]>([]);
  const [savingText, setSavingText] = useState<string | null>(null);
  const cancel = useRef<AbortController | null>(null);
  const openId = params.get('pack');

  const reload = useCallback(() => {
    void store.list().then(setPacks, () => setPacks([]));
  }, [store]);
  useEffect(reload, [reload]);
  useEffect(() => {
    const onStale = () => {
      actions.markStale();
      setStale(true);
    };
    window.addEventListener(DB_VERSION_CHANGED, onStale);
    return () => window.removeEventListener(DB_VERSION_CHANGED, onStale);
  }, [actions]);

  const total = useMemo(() => (packs ?? []).reduce((n, p) => n + p.totalBytes, 0), [packs]);
  const open = packs?.find((p) => p.id === openId) ?? null;
  const disabled = stale || busy;

  async function runImport(start: (signal: AbortSignal) => Promise<ActionResult>) {
    const controller = new AbortController();
    cancel.current = controller;
    setBusy(true);
    try {
      const r = await start(controller.signal);
      show(r);
      if (r.ok && r.packId) setParams({ pack: r.packId });
    } finally {
      cancel.current = null;
      setBusy(false);
      setProgress(null);
      reload();
    }
  }
  const onProgress = (done: number, n: number) => setProgress({ done, total: n });

  return (
    <Stack p="md" gap="md">
      <Title order={2}>Sample Packs</Title>
      {stale ? (
        <Alert color="red" title={RELOAD_TITLE}>
          {RELOAD_TEXT}
        </Alert>
      ) : null}
      {total > PACK_LIBRARY_COMFORT_BYTES ? (
        <Alert color="yellow" title="Sample pack library is getting large">
          {`Your packs total ${formatBytesBinary(total)} — above the 500 MB comfort threshold. Consider deleting packs you no longer need to keep the app snappy.`}
        </Alert>
      ) : null}
      <Group data-tour="sample-packs.create">
        <FileButton
          label="Import Folder"
          folder
          disabled={disabled}
          onFiles={(files) => {
            const list = picked(files);
            const first = files?.[0] as (File & { webkitRelativePath?: string }) | undefined;
            const label = first?.webkitRelativePath?.split('/')[0] || 'Imported folder';
            void runImport((signal) =>
              actions.importFiles(list, 'folder', label, { signal, onProgress }),
            );
          }}
        />
        <FileButton
          label="Import Files"
          multiple
          accept=".wav,.wave,.aif,.aiff,.mp3"
          disabled={disabled}
          onFiles={(files) =>
            void runImport((signal) =>
              actions.importFiles(picked(files), 'selection', '', { signal, onProgress }),
            )
          }
        />
        <FileButton
          label="Import ZIP"
          accept=".zip,application/zip"
          disabled={disabled}
          onFiles={(files) => {
            const f = files?.[0];
            if (!f) return;
            void runImport(async (signal) =>
              actions.importZip(new Uint8Array(await f.arrayBuffer()), f.name, {
                signal,
                onProgress,
              }),
            );
          }}
        />
        <Button
          variant="default"
          // With a pack open, its own actions show the tour what a pack can do.
          data-tour={open ? undefined : 'sample-packs.actions'}
          disabled={disabled || ticked.length === 0}
          onClick={() => {
            setBusy(true);
            void actions
              .saveCopies(ticked, setSavingText)
              .then(show)
              .finally(() => {
                setBusy(false);
                setSavingText(null);
              });
          }}
        >
          Save Copies
        </Button>
      </Group>
      {progress ? (
        <Group>
          <Progress
            value={(100 * progress.done) / progress.total}
            w={240}
            aria-label="Import progress"
          />
          <Text size="sm">{`${progress.done} of ${progress.total}`}</Text>
          <Button size="xs" variant="subtle" onClick={() => cancel.current?.abort()}>
            Cancel
          </Button>
        </Group>
      ) : null}
      {savingText ? <Text size="sm">{savingText}</Text> : null}
      {packs === null ? (
        <Text>Loading packs…</Text>
      ) : packs.length === 0 ? (
        <Text c="dimmed" data-tour="sample-packs.list">
          No packs yet. Import a folder, some files or a pack ZIP to start one.
        </Text>
      ) : (
        <Stack gap={4} data-tour="sample-packs.list">
          {packs.map((p) => (
            <Group key={p.id} data-testid="pack-row">
              <Checkbox
                aria-label={`Tick ${p.name}`}
                checked={ticked.includes(p.id)}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  setTicked((t) => (on ? [...t, p.id] : t.filter((x) => x !== p.id)));
                }}
              />
              <Button
                variant={p.id === openId ? 'light' : 'subtle'}
                onClick={() => setParams({ pack: p.id })}
              >
                {p.name}
              </Button>
              <Text
                size="sm"
                c="dimmed"
              >{`${p.sampleCount} ${p.sampleCount === 1 ? 'sample' : 'samples'} · ${formatBytesBinary(p.totalBytes)}`}</Text>
            </Group>
          ))}
        </Stack>
      )}
      {open ? (
        <>
          <PackDetail
            key={`${open.id}:${open.modifiedAt}`}
            packId={open.id}
            summary={open}
            actions={actions}
            onChanged={reload}
            disabled={disabled}
          />
          {sendPanel?.(open.id, disabled)}
        </>
      ) : null}
    </Stack>
  );
}

const ACTIONS = createPackActions({
  store: packStore,
  saveFile: (data, fileName) =>
    saveExportedFile(data, fileName, {
      kind: 'sample-pack',
      title: 'Save a Copy',
      filters: [{ name: 'Zip Archive', extensions: ['zip'] }],
    }),
  saveToFolder: (files) => saveFilesToFolder(files, { title: 'Choose a Folder for the Samples' }),
  logEvent: (type, payload) => void eventLog.logEvent(type, payload),
  now: () => Date.now(),
  isPhone: async () => isMobile(await getPlatform()),
});

const logEvent = (type: string, payload: Record<string, unknown>) =>
  void eventLog.logEvent(type, payload);

export default function SamplePacksPage() {
  return (
    <SamplePacksScreen
      store={packStore}
      actions={ACTIONS}
      sendPanel={(packId, disabled) => (
        <PackSendPanel
          packId={packId}
          store={packStore}
          actions={ACTIONS}
          disabled={disabled}
          logEvent={logEvent}
        />
      )}
    />
  );
}
