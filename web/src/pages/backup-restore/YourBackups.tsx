// "Your Backups": the full device backups kept inside the app, with their row and bulk actions.
import {
  ActionIcon,
  Alert,
  Badge,
  Button,
  Checkbox,
  Group,
  Menu,
  Modal,
  Pagination,
  Paper,
  SegmentedControl,
  Stack,
  Table,
  TagsInput,
  Text,
  Title,
  Tooltip,
} from '@mantine/core';
import { modals } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import { IconDots } from '@tabler/icons-react';
import { forwardRef, useCallback, useEffect, useMemo, useState } from 'react';
import { relativeAge } from '../../deviceTools/backups/ages';
import { formatFileSize } from '../../deviceTools/backups/archive';
import {
  importProjectArchive,
  joinNames,
  PartialImportError,
  partialImportText,
} from '../../deviceTools/backups/importArchive';
import { deviceBackups } from '../../deviceTools/backups/services';
import type { DeviceBackupSummary } from '../../deviceTools/backups/store';
import { deviceNickname } from '../../deviceTools/nicknames';
import { errorMessage } from '../../platform/errors';
import { saveExportedFile, saveFilesToFolder, folderSaveNotice } from '../../platform/exportSaving';
import { log } from '../../platform/log';
import { showNotice, showSavedFiles } from '../../platform/ui/notices';
import { projectLibrary } from '../../projects/services';
import { useBackup } from '../../shell/device/BackupProvider';
import {
  bulkDeleteQuestion,
  bulkDeleteResult,
  deviceLabel,
  emptyListText,
  largeLibraryWarning,
  pageOf,
  restoreQuestion,
} from './backupPageModel';
import { plural } from '../../platform/plural';

const GONE = 'That backup could not be read. It may have been removed.';
const localTime = (at: number) => new Date(at).toLocaleString();
const fail = (title: string, message: string) =>
  notifications.show({ title, message, color: 'red', autoClose: false });

async function readOrGone(id: string): Promise<Uint8Array> {
  const bytes = await deviceBackups.readDeviceBackup(id);
  if (!bytes) throw new Error(GONE);
  return bytes;
}

export const YourBackups = forwardRef<
  HTMLDivElement,
  {
    serial: string | null;
    busy: boolean;
    reloadKey: number;
    /** The connected device Restore writes to; null when none is connected. */
    connected: { model: string | null; serial: string | null } | null;
    /** Called just before a stored backup loads for review, so the page shows a full restore. */
    onRestore: () => void;
    now?: () => number;
  }
>(function YourBackups({ serial, busy, reloadKey, connected, onRestore, now = Date.now }, ref) {
  const { restore } = useBackup().ops;
  const [view, setView] = useState<'device' | 'all'>(serial ? 'device' : 'all');
  const [rows, setRows] = useState<DeviceBackupSummary[]>([]);
  const [total, setTotal] = useState(0);
  const [page, setPage] = useState(1);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [rowBusy, setRowBusy] = useState(false);
  const [tagsFor, setTagsFor] = useState<DeviceBackupSummary | null>(null);
  const [tags, setTags] = useState<string[]>([]);
  const [loads, setLoads] = useState(0);
  const reload = useCallback(() => setLoads((n) => n + 1), []);

  useEffect(() => {
    if (!serial && view === 'device') setView('all');
  }, [serial, view]);

  useEffect(() => {
    let live = true;
    const which = view === 'device' ? serial : undefined;
    Promise.all([deviceBackups.listDeviceBackups(which), deviceBackups.deviceBackupsSize()])
      .then(([list, size]) => {
        if (!live) return;
        setRows(list);
        setTotal(size);
      })
      .catch(() => {
        if (!live) return;
        setRows([]);
        setTotal(0);
      });
    return () => {
      live = false;
    };
  }, [view, serial, reloadKey, loads]);

  const { rows: shown, pages } = pageOf(rows, page);
  const disabled = busy || rowBusy;
  const nickname = serial ? deviceNickname(serial) : null;
  const chosen = useMemo(() => rows.filter((r) => selected.has(r.id)), [rows, selected]);

  const changeView = (v: string) => {
    setView(v as 'device' | 'all');
    setSelected(new Set());
    setPage(1);
  };

  async function withRow(work: () => Promise<void>) {
    setRowBusy(true);
    try {
      await work();
    } finally {
      setRowBusy(false);
      reload();
    }
  }

  const restoreBackup = (b: DeviceBackupSummary) => {
    if (!connected) return;
    const q = restoreQuestion(b, connected, localTime(b.createdAt));
    modals.openConfirmModal({
      title: q.title,
      children: (
        <Stack gap="xs">
          {q.paragraphs.map((p) => (
            <Text key={p} size="sm">
              {p}
            </Text>
          ))}
        </Stack>
      ),
      labels: { confirm: q.confirm, cancel: 'Cancel' },
      onConfirm: () =>
        void withRow(async () => {
          try {
            const bytes = await deviceBackups.readDeviceBackup(b.id);
            if (!bytes) {
              fail('Restore Failed', GONE);
              return;
            }
            onRestore();
            // An earlier restore's summary would hide the new review, and its Done would close it.
            restore.dismissRestoreRecord();
            // Chosen from the list, it is loaded without a type, so its name is not checked.
            await restore.loadBackupFile({ name: b.filename, data: bytes });
          } catch (e) {
            fail('Restore Failed', errorMessage(e) || 'Could not load the backup.');
          }
        }),
    });
  };

  const saveToLibrary = (b: DeviceBackupSummary) =>
    modals.openConfirmModal({
      title: 'Save to Library',
      children: (
        <Text size="sm">
          Import all projects from this backup into your Project Library? Existing library projects
          are not affected.
        </Text>
      ),
      labels: { confirm: 'Save to Library', cancel: 'Cancel' },
      onConfirm: () =>
        void withRow(async () => {
          try {
            const bytes = await readOrGone(b.id);
            const r = await importProjectArchive(bytes, b.filename, {
              library: projectLibrary,
              extraTags: b.model ? [b.model] : [],
            });
            if (r.skipped.length > 0)
              notifications.show({
                title: 'Some Projects Left Out',
                message: `Imported ${plural(r.imported, 'project')} to your Project Library. Left out ${joinNames(r.skipped)}, which ${r.skipped.length === 1 ? 'has' : 'have'} no project data.`,
                color: 'yellow',
                autoClose: false,
              });
            else
              notifications.show({
                title: 'Projects Loaded',
                message: `Imported ${plural(r.imported, 'project')} to your Project Library. Find them in Project Library.`,
                color: 'green',
              });
          } catch (e) {
            log('error', `[BackupLibrary] Load projects failed: ${errorMessage(e)}`);
            if (e instanceof PartialImportError)
              fail("Some Projects Didn't Load", partialImportText(e));
            else fail('Load Failed', errorMessage(e) || 'Could not load projects from backup.');
          }
        }),
    });

  const exportCopy = (b: DeviceBackupSummary) =>
    void withRow(async () => {
      let bytes: Uint8Array;
      try {
        bytes = await readOrGone(b.id);
      } catch (e) {
        log('error', `[BackupLibrary] Export failed: ${errorMessage(e)}`);
        fail(
          'Export Failed',
          errorMessage(e) === GONE ? GONE : "I couldn't read that backup. Try again.",
        );
        return;
      }
      try {
        const r = await saveExportedFile(bytes, b.filename, {
          kind: 'backup',
          title: 'Export a Copy to Disk',
          filters: [{ name: 'Backup', extensions: ['pak'] }],
        });
        if (r.result === 'saved')
          showSavedFiles('backup-export', { names: [b.filename], paths: [r.path] });
      } catch (e) {
        log('error', `[BackupLibrary] Export failed: ${errorMessage(e)}`);
        fail('Export Failed', errorMessage(e));
      }
    });

  const togglePin = (b: DeviceBackupSummary) =>
    void withRow(async () => {
      try {
        await deviceBackups.updateDeviceBackup(b.id, { pinned: !b.pinned });
      } catch (e) {
        fail('Update Failed', errorMessage(e) || 'Could not update the backup.');
      }
    });

  const saveTags = () => {
    const b = tagsFor;
    setTagsFor(null);
    if (!b) return;
    void withRow(async () => {
      try {
        await deviceBackups.updateDeviceBackup(b.id, { tags });
      } catch (e) {
        fail('Update Failed', errorMessage(e) || 'Could not save the tags.');
      }
    });
  };

  const remove = (b: DeviceBackupSummary) =>
    modals.openConfirmModal({
      title: 'Delete Backup Permanently?',
      children: (
        <Text size="sm">
          Delete the backup from {localTime(b.createdAt)}? This removes it from your backup library
          and cannot be undone.
        </Text>
      ),
      labels: { confirm: 'Delete Permanently', cancel: 'Cancel' },
      confirmProps: { color: 'red' },
      onConfirm: () =>
        void withRow(async () => {
          try {
            await deviceBackups.deleteDeviceBackup(b.id);
            notifications.show({
              title: 'Backup Deleted',
              message: 'The backup was removed from your library.',
            });
          } catch (e) {
            fail('Delete Failed', errorMessage(e) || 'Could not delete the backup.');
          }
        }),
    });

  const bulkDelete = () => {
    const list = chosen;
    const n = list.length;
    modals.openConfirmModal({
      title: 'Delete Backups Permanently?',
      children: <Text size="sm">{bulkDeleteQuestion(n, list.filter((b) => b.pinned).length)}</Text>,
      labels: { confirm: `Delete ${n} Permanently`, cancel: 'Cancel' },
      confirmProps: { color: 'red' },
      onConfirm: () =>
        void withRow(async () => {
          let failed = 0;
          for (const b of list)
            await deviceBackups.deleteDeviceBackup(b.id).catch(() => {
              failed++;
            });
          const r = bulkDeleteResult(n, failed);
          notifications.show({ ...r, color: failed ? 'yellow' : 'green' });
          setSelected(new Set());
        }),
    });
  };

  const bulkExport = () =>
    void withRow(async () => {
      try {
        const files = [];
        for (const b of chosen) files.push({ name: b.filename, data: await readOrGone(b.id) });
        const r = await saveFilesToFolder(files, { title: 'Choose a Folder for the Backups' });
        if (r.result === 'cancelled') return;
        const notice = folderSaveNotice(r.files, r.folder);
        showNotice('backup-bulk-export', notice.message, notice.tone, {
          title: notice.tone === 'failed' ? 'Export Stopped' : 'Exported',
        });
      } catch (e) {
        log('error', `[BackupLibrary] Bulk export failed: ${errorMessage(e)}`);
        fail('Export Failed', 'Check there\u2019s free space and try again.');
      }
    });

  const allTicked = shown.length > 0 && shown.every((b) => selected.has(b.id));
  const warning = largeLibraryWarning(total);

  return (
    <Paper
      withBorder
      p="md"
      ref={ref}
      tabIndex={-1}
      data-testid="your-backups"
      data-tour="backup-restore.restore"
    >
      <Stack gap="sm">
        <Group gap="xs">
          <Tooltip
            multiline
            w={300}
            label="Full device backups kept inside the app. Restore one in a click, export a copy to disk or delete the ones you no longer need."
          >
            <Title order={3}>Your Backups</Title>
          </Tooltip>
          {view === 'device' && nickname && <Badge variant="light">{nickname}</Badge>}
          {total > 0 && <Badge variant="outline">Backups using {formatFileSize(total)}</Badge>}
        </Group>
        <Text size="sm" c="dimmed">
          Full device backups saved in the app, newest first. Only the last 5 per device are kept.
          Older ones are removed automatically when you make a new backup, so export a copy of any
          you want to keep for good. Project backups are not kept here; they export straight to
          disk.
        </Text>
        {warning && <Alert color="yellow">{warning}</Alert>}
        <Group justify="space-between">
          <SegmentedControl
            value={view}
            onChange={changeView}
            data={[
              { value: 'device', label: 'This Device', disabled: !serial },
              { value: 'all', label: 'All Backups' },
            ]}
          />
          <Group gap="xs">
            {selecting && chosen.length > 0 && (
              <>
                <Button size="xs" variant="light" disabled={disabled} onClick={bulkExport}>
                  Export ({chosen.length})
                </Button>
                <Button
                  size="xs"
                  color="red"
                  variant="light"
                  disabled={disabled}
                  onClick={bulkDelete}
                >
                  Delete ({chosen.length})
                </Button>
              </>
            )}
            <Tooltip
              label={
                selecting
                  ? 'Done leaves select mode and clears the selection.'
                  : 'Turn on select mode to tick several backups and export or delete them in one go.'
              }
            >
              <Button
                size="xs"
                variant="default"
                onClick={() => {
                  setSelecting((s) => !s);
                  setSelected(new Set());
                }}
              >
                {selecting ? 'Done' : 'Select'}
              </Button>
            </Tooltip>
          </Group>
        </Group>
        {rows.length === 0 ? (
          <Text size="sm" c="dimmed" data-testid="your-backups-empty">
            {emptyListText(view, serial)}
          </Text>
        ) : (
          <Table>
            <Table.Thead>
              <Table.Tr>
                {selecting && (
                  <Table.Th>
                    <Checkbox
                      aria-label="Select all backups"
                      checked={allTicked}
                      onChange={() =>
                        setSelected(allTicked ? new Set() : new Set(shown.map((b) => b.id)))
                      }
                    />
                  </Table.Th>
                )}
                <Table.Th>Date</Table.Th>
                {view === 'all' && <Table.Th>Device</Table.Th>}
                <Table.Th>Type</Table.Th>
                <Table.Th>Size</Table.Th>
                <Table.Th>Actions</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {shown.map((b) => {
                const d = deviceLabel(b, deviceNickname(b.serial));
                return (
                  <Table.Tr key={b.id} data-testid="backup-row">
                    {selecting && (
                      <Table.Td>
                        <Checkbox
                          aria-label={`Select backup from ${localTime(b.createdAt)}`}
                          checked={selected.has(b.id)}
                          onChange={() =>
                            setSelected((s) => {
                              const next = new Set(s);
                              if (next.has(b.id)) next.delete(b.id);
                              else next.add(b.id);
                              return next;
                            })
                          }
                        />
                      </Table.Td>
                    )}
                    <Table.Td>
                      <Tooltip label={localTime(b.createdAt)}>
                        <Text size="sm">{relativeAge(b.createdAt, now())}</Text>
                      </Tooltip>
                    </Table.Td>
                    {view === 'all' && (
                      <Table.Td>
                        <Text size="sm">{d.title}</Text>
                        {d.model && (
                          <Text size="xs" c="dimmed">
                            {d.model}
                          </Text>
                        )}
                        {d.serial && (
                          <Text size="xs" ff="monospace">
                            {d.serial}
                          </Text>
                        )}
                      </Table.Td>
                    )}
                    <Table.Td>
                      <Group gap={4}>
                        <Badge variant="light">
                          {b.type === 'full' ? 'Full device' : 'Project'}
                        </Badge>
                        {b.pinned && <Badge color="green">Kept</Badge>}
                        {b.tags?.map((t) => (
                          <Badge key={t} variant="outline">
                            {t}
                          </Badge>
                        ))}
                      </Group>
                    </Table.Td>
                    <Table.Td>{formatFileSize(b.sizeBytes)}</Table.Td>
                    <Table.Td>
                      <Menu position="bottom-end">
                        <Menu.Target>
                          <ActionIcon
                            variant="subtle"
                            aria-label="Backup actions"
                            disabled={disabled}
                          >
                            <IconDots size={16} />
                          </ActionIcon>
                        </Menu.Target>
                        <Menu.Dropdown>
                          <Tooltip label="Connect a device to restore" disabled={!!connected}>
                            <div>
                              <Menu.Item disabled={!connected} onClick={() => restoreBackup(b)}>
                                Restore
                              </Menu.Item>
                            </div>
                          </Tooltip>
                          <Menu.Item onClick={() => saveToLibrary(b)}>
                            Save Projects to Library
                          </Menu.Item>
                          <Menu.Item onClick={() => exportCopy(b)}>Export a Copy to Disk</Menu.Item>
                          <Menu.Item onClick={() => togglePin(b)}>
                            {b.pinned ? 'Unpin (Allow Auto-Removal)' : 'Keep (Never Auto-Remove)'}
                          </Menu.Item>
                          <Menu.Item
                            onClick={() => {
                              setTags(b.tags ?? []);
                              setTagsFor(b);
                            }}
                          >
                            Edit Tags
                          </Menu.Item>
                          <Menu.Item color="red" onClick={() => remove(b)}>
                            Delete Permanently
                          </Menu.Item>
                        </Menu.Dropdown>
                      </Menu>
                    </Table.Td>
                  </Table.Tr>
                );
              })}
            </Table.Tbody>
          </Table>
        )}
        {pages > 1 && <Pagination total={pages} value={page} onChange={setPage} />}
      </Stack>
      <Modal opened={tagsFor !== null} onClose={() => setTagsFor(null)} title="Edit Backup Tags">
        <Stack>
          <TagsInput
            label="Tags"
            description="Press Enter to add a tag. Tags help you label and find backups."
            placeholder="Add a tag..."
            value={tags}
            onChange={setTags}
          />
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setTagsFor(null)}>
              Cancel
            </Button>
            <Button onClick={saveTags}>Save</Button>
          </Group>
        </Stack>
      </Modal>
    </Paper>
  );
});
