// The Backup & Restore page: the device backup card with the running backup's record, the
// backups kept in the app, and the export of every sample.
import {
  Alert,
  Button,
  Checkbox,
  Group,
  Modal,
  Paper,
  Progress,
  SegmentedControl,
  Select,
  Stack,
  TagsInput,
  Text,
  TextInput,
  Title,
  Tooltip,
  CloseButton,
  VisuallyHidden,
  Box,
  SimpleGrid,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useEffect, useRef, useState } from 'react';
import { GridCell } from './GridCell';
import { formatFileSize } from '../../deviceTools/backups/archive';
import { useBackup } from '../../shell/device/BackupProvider';
import type { ExportedOutcome } from '../../deviceTools/backups/operationCore';
import type { DiscRecord } from '../../deviceTools/backups/state';
import { isNativeShell } from '../../platform/bridge';
import { errorMessage } from '../../platform/errors';
import { projectLibrary } from '../../projects/services';
import { pullAllProjects, pullProjectIntoLibrary } from '../../sampler/projectTransfers';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { useTimeLeft } from '../../platform/ui/useTimeLeft';
import {
  backupSavedText,
  cacheSyncNotice,
  discFraction,
  discOutcome,
  discSummary,
  progressPercent,
  projectCells,
  savedToLibraryText,
  SLOT_LEGEND,
  slotCells,
  slotsDetail,
  statusLine,
  type DiskCopy,
} from './backupPageModel';
import { YourBackups } from './YourBackups';
import { EraseDevice } from './EraseDevice';
import { RestoreFromBackup } from './RestoreFromBackup';
import type { RestoreType } from '../../deviceTools/restore/smartRestore';
import { RepairMultisamples } from './RepairMultisamples';

type BackupType = 'project' | 'projects' | 'full';

const CELL: Record<string, string> = {
  waiting: 'var(--mantine-color-gray-3)',
  reading: 'var(--mantine-color-blue-3)',
  read: 'var(--mantine-color-green-6)',
  cached: 'var(--mantine-color-teal-4)',
  stopped: 'var(--mantine-color-red-6)',
  unread: 'var(--mantine-color-orange-6)',
  absent: 'transparent',
};

function Cell(props: { label: string; state: string; text?: string }) {
  const border = props.state === 'absent' ? '1px dashed var(--kn-border)' : undefined;
  return <GridCell {...props} colours={CELL} style={{ textAlign: 'center', border }} />;
}

function DiscGrids({ disc }: { disc: DiscRecord }) {
  const cells = slotCells(disc);
  const present = new Set(cells.map((c) => c.state));
  const read = cells.filter((c) => c.state === 'read' || c.state === 'cached').length;
  return (
    <Stack gap={6} my="xs">
      <Text size="sm" fw={600}>
        Samples{' '}
        <Text span size="xs" c="dimmed">
          {slotsDetail(disc.slots)}
        </Text>
      </Text>
      <Group gap={2} data-testid="disc-slots">
        {cells.map((c) => (
          <Cell key={c.slot} label={`Slot ${c.slot}`} state={c.state} />
        ))}
      </Group>
      {disc.outcome === 'running' && (
        <Text size="xs">
          {read} of {disc.slots.length} samples read
        </Text>
      )}
      <Group gap="sm">
        {SLOT_LEGEND.filter(([state]) => present.has(state)).map(([state, label]) => (
          <Group key={state} gap={4}>
            <Cell label={label} state={state} />
            <Text size="xs">{label}</Text>
          </Group>
        ))}
      </Group>
      {disc.projectIds.length > 0 && (
        <>
          <Text size="sm" fw={600}>
            Projects
          </Text>
          <SimpleGrid cols={9} spacing={2} maw={320}>
            {projectCells(disc).map((p) => (
              <Cell
                key={p.id}
                label={`Project ${Number(p.id)}`}
                state={p.state}
                text={`P${Number(p.id)}`}
              />
            ))}
          </SimpleGrid>
        </>
      )}
    </Stack>
  );
}
const PROJECTS = Array.from({ length: 9 }, (_, i) => {
  const id = String(i + 1).padStart(2, '0');
  return { value: id, label: `Project ${id}` };
});

export default function BackupRestorePage() {
  const device = useOptionalDeviceConnection();
  const { ops, state } = useBackup();
  const inShell = isNativeShell();
  const connected = !!device?.state.isConnected;
  const serial = device?.state.currentDevice?.serial ?? null;
  const model = device?.state.currentDevice?.product ?? null;
  const [type, setType] = useState<BackupType>('full');
  const [projectId, setProjectId] = useState('01');
  const [alsoExport, setAlsoExport] = useState(false);
  const [savingToLibrary, setSavingToLibrary] = useState(false);
  const [libraryDialog, setLibraryDialog] = useState(false);
  const [libraryName, setLibraryName] = useState('');
  const [libraryTags, setLibraryTags] = useState<string[]>([]);
  const [savedFull, setSavedFull] = useState(false);
  const [exporting, setExporting] = useState(false);
  const backupsRef = useRef<HTMLDivElement>(null);
  const errorRef = useRef<HTMLDivElement>(null);
  const repairRef = useRef<HTMLHeadingElement>(null);
  const restoreRef = useRef<HTMLDivElement>(null);
  const [restoreType, setRestoreType] = useState<RestoreType>('project');
  const busy = state.operation !== 'idle';
  const running = state.operation === 'backup';

  useEffect(() => {
    if (state.error) errorRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [state.error]);

  const backUp = async () => {
    setSavedFull(false);
    if (type === 'project') return void ops.backupProjectSamples(projectId);
    if (type === 'projects') return void ops.backupProjects();
    const disk: { copy: DiskCopy; reason: string } = { copy: 'none', reason: '' };
    const ok = await ops.backupDevice({
      alsoExport: inShell && alsoExport,
      onExported: (o: ExportedOutcome) => {
        disk.copy = o.result;
        disk.reason = o.message ?? '';
      },
    });
    if (!ok) return;
    setSavedFull(inShell);
    const failed = disk.copy === 'failed';
    notifications.show({
      title: 'Backup Saved',
      message: inShell
        ? backupSavedText(disk.copy, disk.reason)
        : 'Exported your device backup to disk.',
      color: failed ? 'yellow' : 'green',
      autoClose: failed ? false : 4000,
    });
  };

  const saveToLibrary = async () => {
    const controller = device?.controller;
    const current = device?.state.currentDevice;
    if (!controller || !current) return;
    setSavingToLibrary(true);
    const release = controller.beginDeviceJob();
    try {
      const model = current.product ?? null;
      if (type === 'project') {
        const name = libraryName.trim() || `Project ${projectId}`;
        await pullProjectIntoLibrary(
          projectId,
          { name, tags: libraryTags },
          controller,
          current.serial ?? null,
          model,
          projectLibrary,
        );
        notifications.show({
          title: 'Saved to Library',
          message: `Project P${projectId} saved as "${name}"`,
          color: 'green',
        });
      } else {
        const r = await pullAllProjects(controller, current.serial ?? null, projectLibrary, {
          model,
          deviceName: current.product ?? current.name,
        });
        notifications.show({
          title: 'Saved to Library',
          message: savedToLibraryText(r.saved.length, r.failedSlots.length),
          color: r.saved.length > 0 ? 'green' : 'yellow',
        });
      }
    } catch (e) {
      notifications.show({ title: 'Save Failed', message: errorMessage(e), color: 'red' });
    } finally {
      release();
      setSavingToLibrary(false);
    }
  };

  const mainLabel = running
    ? 'Backing Up...'
    : type === 'full'
      ? state.lastDeviceBackup === 'failed'
        ? 'Try Again'
        : 'Back Up Device'
      : type === 'projects'
        ? 'Back Up All Projects'
        : `Back Up Project ${projectId}`;
  const disc = state.disc;
  const outcome = disc ? discOutcome(disc, inShell) : null;
  const percent = progressPercent(state.progress);
  const caching = cacheSyncNotice(device?.state.cacheSync, busy);
  const timeLeft = useTimeLeft(disc ? discFraction(disc) : 0, disc?.outcome === 'running');

  return (
    <Stack gap="md" p="md" data-testid="backup-restore-page">
      <VisuallyHidden role="status" aria-live="polite" data-testid="backup-status">
        {statusLine(state, connected)}
      </VisuallyHidden>
      {!connected && (
        <Alert title="No Device Connected" color="gray">
          Connect your EP device via USB to get started. The connection indicator in the top-right
          will turn green when connected.
        </Alert>
      )}
      {caching && (
        <Alert color="blue" title={caching.title} data-testid="cache-sync-notice">
          {caching.message}
        </Alert>
      )}
      {state.error && (
        <Alert
          ref={errorRef}
          color="red"
          withCloseButton
          onClose={() => ops.clearError()}
          data-testid="backup-error"
        >
          {state.error}
        </Alert>
      )}

      <Paper withBorder p="md" data-tour="backup-restore.backup">
        <Stack gap="sm">
          <Tooltip
            multiline
            w={320}
            label="Back up your device samples and projects to keep them safe. Full device backups save everything; project backups save only the samples used by a specific project."
          >
            <Title order={3}>Device Backup</Title>
          </Tooltip>
          <Text size="sm" c="dimmed">
            Save your samples and projects to a backup file.
            {device?.state.sampleCount != null && device.state.storageUsed != null
              ? ` ${device.state.sampleCount} samples on the device (${formatFileSize(device.state.storageUsed)})`
              : ''}
          </Text>
          <SegmentedControl
            value={type}
            onChange={(v) => setType(v as BackupType)}
            data={[
              { value: 'project', label: 'One Project' },
              { value: 'projects', label: 'All Projects' },
              { value: 'full', label: 'Full Device' },
            ]}
          />
          {type === 'project' && (
            <>
              <Select
                label="Project"
                data={PROJECTS}
                value={projectId}
                allowDeselect={false}
                onChange={(v) => v && setProjectId(v)}
              />
              <Text size="sm">
                Project backup will include all samples assigned to the selected project&apos;s
                pads.
              </Text>
            </>
          )}
          {type === 'projects' && (
            <Text size="sm">
              All nine projects are backed up with their samples, each as its own project backup
              inside one ZIP file. Each project backup holds the project and the samples it uses, so
              you can restore one project on its own later.
            </Text>
          )}
          {type === 'full' &&
            (inShell ? (
              <>
                <Text size="sm">
                  A complete backup of your device, saved to your backup library inside the app.
                  This is saved to your backup library below, ready to restore whenever you need it.
                  The last five backups per device are kept.
                </Text>
                <Checkbox
                  label="Also export a copy to disk"
                  description="Save an extra .pak file outside the app for offsite safe keeping."
                  checked={alsoExport}
                  onChange={(e) => setAlsoExport(e.currentTarget.checked)}
                />
              </>
            ) : (
              <Text size="sm">
                A complete backup of your device&apos;s samples and projects. Keep it somewhere
                safe. You can restore from it here any time.
              </Text>
            ))}
          <Group>
            <Tooltip
              label={
                connected
                  ? 'Save a full backup to your backup library (and to disk if ticked above).'
                  : 'Connect your EP to back it up.'
              }
            >
              <Button disabled={!connected || busy} loading={running} onClick={() => void backUp()}>
                {mainLabel}
              </Button>
            </Tooltip>
            {running && (
              <Tooltip label="Stop the current backup operation">
                <Button variant="default" onClick={() => ops.cancelOperation()}>
                  Cancel
                </Button>
              </Tooltip>
            )}
            {type !== 'full' && (
              <Button
                variant="light"
                disabled={!connected || busy || savingToLibrary}
                onClick={() => {
                  if (type === 'project') {
                    setLibraryName(`Project ${projectId}`);
                    setLibraryTags([]);
                    setLibraryDialog(true);
                  } else void saveToLibrary();
                }}
              >
                Save to Library
              </Button>
            )}
            {savedFull && inShell && (
              <Button
                variant="subtle"
                onClick={() => {
                  backupsRef.current?.scrollIntoView?.({ block: 'start' });
                  backupsRef.current?.focus();
                }}
              >
                Show Your Backups
              </Button>
            )}
          </Group>
          {busy && !disc && state.progress && (
            <Stack gap={4}>
              <Text size="sm">{state.progress.message}</Text>
              <Progress value={percent} />
            </Stack>
          )}
        </Stack>
      </Paper>

      {disc && (
        <Paper withBorder p="md" data-testid="backup-disc">
          <Group justify="space-between">
            <Title order={4}>Backing Up Your EP</Title>
            <CloseButton aria-label="Close backup summary" onClick={() => ops.closeDisc()} />
          </Group>
          <Text size="sm">{discSummary(disc)}</Text>
          <DiscGrids disc={disc} />
          {disc.outcome === 'running' && (
            <Stack gap={4}>
              <Text size="sm">
                {disc.slotIndex} of {disc.slots.length} samples read
              </Text>
              <Progress value={discFraction(disc) * 100} aria-label="Backup Progress" />
              {timeLeft && (
                <Text size="xs" c="dimmed" data-testid="backup-time-left">
                  {timeLeft}
                </Text>
              )}
              {state.progress && <Text size="xs">{state.progress.message}</Text>}
              <Text size="xs" c="dimmed">
                Keep your EP connected. Samples already in the cache copy across straight away.
              </Text>
            </Stack>
          )}
          {outcome && (
            <Alert
              mt="sm"
              color={disc.outcome === 'done' ? 'green' : disc.outcome === 'failed' ? 'red' : 'gray'}
              title={outcome.title}
            >
              {outcome.message}
            </Alert>
          )}
        </Paper>
      )}

      {inShell && (
        <YourBackups
          ref={backupsRef}
          serial={serial}
          busy={busy}
          reloadKey={state.finished}
          connected={connected ? { model: model ?? null, serial } : null}
          onRestore={() => {
            setRestoreType('full');
            restoreRef.current?.scrollIntoView?.({ block: 'start' });
          }}
        />
      )}

      <Paper withBorder p="md" data-tour="backup-restore.export">
        <Stack gap="sm">
          <Title order={3}>Export All Samples</Title>
          <Text size="sm">
            Save every sample on your EP as WAV files in one ZIP for your DAW or sampler, without
            the project data a backup keeps.
          </Text>
          <Group>
            <Tooltip
              multiline
              w={300}
              label={
                connected
                  ? 'Export all device samples as WAV files in a ZIP archive. When it is ready, you choose where to save it.'
                  : 'Connect your EP to export its samples.'
              }
            >
              <Button
                variant="light"
                disabled={!connected || busy}
                onClick={() => {
                  setExporting(true);
                  void ops.exportSamples().finally(() => setExporting(false));
                }}
              >
                {exporting ? 'Exporting...' : 'Export All Samples'}
              </Button>
            </Tooltip>
          </Group>
        </Stack>
      </Paper>

      <Box ref={restoreRef}>
        <RestoreFromBackup
          type={restoreType}
          onTypeChange={setRestoreType}
          onFindRepairs={() => {
            repairRef.current?.scrollIntoView?.({ block: 'start' });
            repairRef.current?.focus();
          }}
        />
      </Box>

      <RepairMultisamples ref={repairRef} />

      <EraseDevice />

      <Modal
        opened={libraryDialog}
        onClose={() => setLibraryDialog(false)}
        title="Save Project to Library"
      >
        <Stack>
          <Text size="sm">
            Save this project to your local library for unlimited storage beyond the device&apos;s
            9-slot limit.
          </Text>
          <TextInput
            label="Project Name"
            placeholder="Enter a descriptive name..."
            description="Give this project a memorable name for your library."
            value={libraryName}
            onChange={(e) => setLibraryName(e.currentTarget.value)}
          />
          <TagsInput label="Tags (Optional)" value={libraryTags} onChange={setLibraryTags} />
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setLibraryDialog(false)}>
              Cancel
            </Button>
            <Button
              onClick={() => {
                setLibraryDialog(false);
                void saveToLibrary();
              }}
            >
              Save to Library
            </Button>
          </Group>
        </Stack>
      </Modal>
    </Stack>
  );
}
