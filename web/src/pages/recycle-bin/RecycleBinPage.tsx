// The Recycle Bin page: opens the library, shows the bin through the Recycle Bin view with a
// banner for each interrupted restore, and carries out pinning, deleting, emptying, saving
// copies and restoring.
import { Button, Group, Paper, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconAlertTriangle } from '@tabler/icons-react';
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { libraryBackend, libraryKinds } from '../../library/backend';
import { heldEntryIds, sortBinEntries } from '../../library/binRules';
import { binServices } from '../../library/binServices';
import type { LibraryClient } from '../../library/client';
import { createJournalStore, type JournalStore } from '../../library/journalStore';
import type { Op, RecycleEntry } from '../../library/types';
import { track } from '../../platform/analytics';
import { showReplacing, showSavedFiles } from '../../platform/ui/notices';
import { ErrorView, LoadingView } from '../../platform/ui/StateViews';
import { createBinActions, type BinNotifier } from './binActions';
import {
  LibraryContext,
  LIST_LAYOUT_UP_TO,
  useBinEntries,
  useClock,
  useDeviceNames,
  useJournal,
  useLibrary,
  useWindowWidth,
} from './binHooks';
import { binTotals, buildRow, interruptedPhrase, interruptedRestores } from './binModel';
import { binText } from './binStrings';
import { DeleteConfirm, type DeleteTarget } from './DeleteConfirm';
import { RecycleBinView, type BinViewState } from './RecycleBinView';
import { RowMenu } from './RowMenu';

export const mantineNotifier: BinNotifier = {
  error: (title, message) => notifications.show({ title, message, color: 'red', autoClose: false }),
  notice: ({ id, ...n }) => (id ? showReplacing({ id, ...n }) : notifications.show({ ...n })),
  savedFiles: showSavedFiles,
  hide: (id) => notifications.hide(id),
};

/** Gives the page its library and a journal store of its own; renders nothing until both exist. */
export function LibraryProvider({
  client,
  children,
}: {
  client: LibraryClient;
  children: ReactNode;
}) {
  const [journal, setJournal] = useState<JournalStore | null>(null);
  useEffect(() => {
    const store = createJournalStore(client);
    // The store is made here, where it can be disposed; the state only hands it to the tree.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setJournal(store);
    return () => store.dispose();
  }, [client]);
  const value = useMemo(() => (journal ? { client, journal } : null), [client, journal]);
  if (!value) return null;
  return <LibraryContext.Provider value={value}>{children}</LibraryContext.Provider>;
}

function useSampleServiceVersion(): number {
  const version = useRef(0);
  return useSyncExternalStore(
    (l) =>
      binServices.samples.subscribe(() => {
        version.current++;
        l();
      }),
    () => version.current,
  );
}

function InterruptedBanner(props: {
  op: Op;
  entry: RecycleEntry | undefined;
  deviceNames: ReadonlyMap<string, string>;
  canCheck: boolean;
  onCheck: () => void;
  onLeave: () => void;
}) {
  const [collapsed, setCollapsed] = useState(false);
  const label = binText('journal.interrupted');
  if (collapsed)
    return (
      <Paper withBorder p="xs" role="region" aria-label={label}>
        <Group justify="space-between">
          <Text size="sm">{binText('recovery.collapsed.one')}</Text>
          <Button size="xs" variant="subtle" onClick={() => setCollapsed(false)}>
            {binText('recovery.review')}
          </Button>
        </Group>
      </Paper>
    );
  return (
    <Paper withBorder p="md" role="region" aria-label={label} data-op-id={props.op.id}>
      <Group align="flex-start" wrap="nowrap" gap="sm">
        <IconAlertTriangle size={20} color="var(--mantine-color-orange-6)" aria-hidden />
        <Stack gap={6} style={{ flex: 1 }}>
          <Text fw={600}>
            {binText('recovery.banner.title', {
              operationPhrase: interruptedPhrase(props.op, props.entry, props.deviceNames),
            })}
          </Text>
          <Text size="sm">
            The restore stopped while writing, so the slot may hold part of the sample.
          </Text>
          {props.op.recoveryEntryId !== undefined && (
            <Text size="sm">{binText('recovery.banner.original')}</Text>
          )}
          <Group gap="sm">
            {props.canCheck && (
              <Button size="xs" onClick={props.onCheck}>
                Check the EP
              </Button>
            )}
            <Button size="xs" variant="default" onClick={props.onLeave}>
              Leave in Bin
            </Button>
            <Button size="xs" variant="subtle" onClick={() => setCollapsed(true)}>
              {binText('recovery.reviewLater')}
            </Button>
          </Group>
        </Stack>
      </Group>
    </Paper>
  );
}

export function RecycleBinBody({ notify = mantineNotifier }: { notify?: BinNotifier }) {
  const { client, journal } = useLibrary();
  const { entries, loading, loaded, error, reload } = useBinEntries(client);
  const snap = useJournal(journal);
  const deviceNames = useDeviceNames(client, entries);
  const now = useClock();
  const width = useWindowWidth();
  const serviceVersion = useSampleServiceVersion();
  const [saveAvailable, setSaveAvailable] = useState(false);
  const [menu, setMenu] = useState<{ id: string; anchor: HTMLElement } | null>(null);
  const [toDelete, setToDelete] = useState<DeleteTarget | null>(null);
  const saving = useRef(false);

  useEffect(() => {
    track('recycle_bin_opened');
    let live = true;
    client.saveCopyAvailable().then(
      (yes) => live && setSaveAvailable(yes === true),
      () => live && setSaveAvailable(false),
    );
    return () => {
      live = false;
    };
  }, [client]);

  const actions = useMemo(
    () =>
      createBinActions({
        client,
        notify,
        entries: () => entries,
        samples: binServices.samples,
        projects: binServices.projects,
      }),
    [client, notify, entries],
  );

  const sorted = useMemo(() => sortBinEntries(entries), [entries]);
  const held = useMemo(() => heldEntryIds(snap.ops), [snap.ops]);
  const rows = useMemo(
    () =>
      sorted.map((e) =>
        buildRow(e, {
          held,
          deviceNames,
          now,
          restoreOff: (entry) => binServices.samples.restoreOffReason(entry, deviceNames),
          kindOf: (id) => libraryKinds().kind(id),
        }),
      ),
    // The sample service's answers change with the connected EP.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sorted, held, deviceNames, now, serviceVersion],
  );
  const totals = useMemo(() => binTotals(entries), [entries]);

  const state: BinViewState =
    error || snap.error ? 'error' : (loading && !loaded) || !snap.ready ? 'loading' : 'ready';

  const singleFlight = useCallback(async (work: () => Promise<void>) => {
    // Only one save runs at a time; a second request meanwhile is ignored.
    if (saving.current) return;
    saving.current = true;
    try {
      await work();
    } finally {
      saving.current = false;
    }
  }, []);

  const retry = () => {
    reload();
    if (snap.error) void journal.refresh();
  };

  const menuRow = menu ? rows.find((r) => r.id === menu.id) : undefined;
  const listLayout = width <= LIST_LAYOUT_UP_TO;
  const banners = interruptedRestores(snap.attention);
  const byId = new Map(entries.map((e) => [e.id, e]));

  return (
    <Stack gap="md" p="lg" data-testid="recycle-bin-page">
      {banners.map((op) => {
        const entry = op.entryId !== undefined ? byId.get(op.entryId) : undefined;
        const canCheck =
          entry !== undefined &&
          binServices.samples.restoreOffReason(entry, deviceNames) === undefined;
        return (
          <InterruptedBanner
            key={op.id}
            op={op}
            entry={entry}
            deviceNames={deviceNames}
            canCheck={canCheck}
            onCheck={() => void actions.checkInterrupted(op)}
            onLeave={() => void actions.leaveInterrupted(op)}
          />
        );
      })}
      <RecycleBinView
        rows={rows}
        totalCount={totals.count}
        totalBytes={totals.bytes}
        layout={listLayout ? 'list' : 'table'}
        state={state}
        hideTitle
        stackedListActions
        onRetry={retry}
        onRestore={(id) => void actions.restore(id)}
        onPin={(id, pinned) => void actions.pin(id, pinned)}
        onMore={(id, anchor) => setMenu({ id, anchor })}
        onSaveCopy={
          saveAvailable ? (id) => void singleFlight(() => actions.saveCopy(id)) : undefined
        }
        onSaveCopies={(ids) => singleFlight(() => actions.saveCopies(ids))}
        onEmptyBin={(ids) => actions.emptyBin(ids)}
      />
      {menu && menuRow && (
        <RowMenu
          row={menuRow}
          anchor={menu.anchor}
          onClose={() => setMenu(null)}
          onSaveCopy={
            listLayout && saveAvailable
              ? (id) => void singleFlight(() => actions.saveCopy(id))
              : undefined
          }
          onRestore={listLayout ? (id) => void actions.restore(id) : undefined}
          onPin={(id, pinned) => void actions.pin(id, pinned)}
          onDelete={(id) => setToDelete({ id, name: menuRow.name })}
        />
      )}
      <DeleteConfirm
        target={toDelete}
        onDelete={(id) => actions.deleteOne(id)}
        onClose={() => setToDelete(null)}
      />
    </Stack>
  );
}

export default function RecycleBinPage() {
  const [attempt, setAttempt] = useState(0);
  const [opened, setOpened] = useState<{ attempt: number; client: LibraryClient | null } | null>(
    null,
  );

  useEffect(() => {
    let live = true;
    libraryBackend().then(
      (c) => live && setOpened({ attempt, client: c ?? null }),
      () => live && setOpened({ attempt, client: null }),
    );
    return () => {
      live = false;
    };
  }, [attempt]);

  if (!opened || opened.attempt !== attempt) return <LoadingView label="Opening the Recycle Bin" />;
  if (!opened.client)
    return (
      <ErrorView
        title="Couldn’t Open the Recycle Bin"
        text="Your deleted items are safe. Restart the app and try again."
        action="Try Again"
        onAction={() => setAttempt((a) => a + 1)}
      />
    );
  return (
    <LibraryProvider client={opened.client}>
      <RecycleBinBody />
    </LibraryProvider>
  );
}
