// The Restore from Backup section: pick a backup, read the review Smart Restore made of it against
// the connected EP, decide on replacing and on a firmware risk, then follow the restore and read
// its summary. Everything shown comes from the restore's state; nothing here writes to the EP.
import {
  Alert,
  Badge,
  Box,
  Button,
  Checkbox,
  Group,
  List,
  Paper,
  Progress,
  ScrollArea,
  SegmentedControl,
  Select,
  SimpleGrid,
  Stack,
  Text,
  Title,
  Tooltip,
} from '@mantine/core';
import { useRef, useState } from 'react';
import { GridCell } from './GridCell';
import type { FirmwareRisk } from '../../deviceTools/restore/firmwareRisk';
import {
  restoreFraction,
  restoreProjectCells,
  restoreSlotCells,
} from '../../deviceTools/restore/record';
import { nameRefusal, type RestoreType } from '../../deviceTools/restore/smartRestore';
import { log } from '../../platform/log';
import { errorMessage } from '../../platform/errors';
import { useValue } from '../../platform/useValue';
import { useTimeLeft } from '../../platform/ui/useTimeLeft';
import { useBackup } from '../../shell/device/BackupProvider';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { progressPercent } from './backupPageModel';
import {
  backupDisplayName,
  canReplace,
  collisionLines,
  contentsLines,
  firmwareRiskCard,
  progressLine,
  replaceLabel,
  restoreLegend,
  restoreSummary,
  slotsDetailText,
  spaceLine,
  startBlocked,
  unplaceableText,
  zonesLostText,
} from './restoreSectionModel';

const PROJECTS = Array.from({ length: 9 }, (_, i) => {
  const id = String(i + 1).padStart(2, '0');
  return { value: id, label: `Project ${id}` };
});

const CELL: Record<string, string> = {
  empty: 'var(--mantine-color-gray-3)',
  current: 'var(--mantine-color-blue-3)',
  done: 'var(--mantine-color-green-6)',
  cached: 'var(--mantine-color-teal-4)',
  failed: 'var(--mantine-color-orange-6)',
  skipped: 'var(--mantine-color-gray-6)',
};

function Cell(props: { label: string; state: string; text?: string }) {
  return <GridCell {...props} colours={CELL} />;
}

export function RestoreFromBackup({
  onFindRepairs,
  type: shownType,
  onTypeChange,
}: {
  onFindRepairs?: () => void;
  /** The restore type, when the page sets it too (Your Backups switches it to full device). */
  type?: RestoreType;
  onTypeChange?: (type: RestoreType) => void;
}) {
  const device = useOptionalDeviceConnection();
  const { ops, state } = useBackup();
  const restore = ops.restore;
  const rs = useValue(restore.store);
  const connected = !!device?.state.isConnected;
  const model = device?.state.currentDevice?.product ?? null;
  const busy = state.operation !== 'idle';
  const restoring = state.operation === 'restore';
  const [ownType, setOwnType] = useState<RestoreType>('project');
  const type = shownType ?? ownType;
  const setType = onTypeChange ?? setOwnType;
  const [targetProject, setTargetProject] = useState('01');
  const [replace, setReplace] = useState(false);
  const [acceptedRisk, setAcceptedRisk] = useState<FirmwareRisk | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const preview = rs.restorePreview;
  const record = rs.restoreRecord;
  const timeLeft = useTimeLeft(record ? restoreFraction(record) : 0, restoring);

  // A new review starts with nothing replaced and no risk accepted.
  const [reviewed, setReviewed] = useState(preview);
  if (reviewed !== preview) {
    setReviewed(preview);
    setReplace(false);
    setAcceptedRisk(null);
  }

  const choose = async (file: File | undefined) => {
    if (!file) return;
    // A file refused by its name changes nothing here, not even the replace choice.
    if (!nameRefusal(file.name, type)) {
      setReplace(false);
      setAcceptedRisk(null);
    }
    const data = new Uint8Array(await file.arrayBuffer());
    await restore.loadBackupFile({ name: file.name, data }, type);
    if (input.current) input.current.value = '';
  };

  const start = async () => {
    try {
      const outcome = await restore.executeRestore({
        overwriteCollisions: replace,
        ...(preview?.backupInfo.type === 'project' || type === 'project' ? { targetProject } : {}),
        acceptedFirmwareRisk: acceptedRisk,
      });
      if (outcome === 'completed') {
        setReplace(false);
        if (input.current) input.current.value = '';
        log('info', 'Restore completed');
      } else log('info', `Restore ${outcome}`);
    } catch (e) {
      log('error', `Restore failed: ${errorMessage(e)}`);
      ops.showError(errorMessage(e));
    }
  };

  const summary = restoreSummary(rs);
  const showRecord = !!record;
  const projectType = preview ? preview.backupInfo.type === 'project' : type === 'project';

  return (
    <Paper withBorder p="md" data-testid="restore-from-backup">
      <Stack gap="sm">
        <Title order={3}>Restore from Backup</Title>
        <Text size="sm" c="dimmed">
          Put samples and projects from a backup file back on your device.
        </Text>

        {!preview && !showRecord && (
          <>
            <Text size="sm" fw={500}>
              Restore type
            </Text>
            <SegmentedControl
              value={type}
              onChange={(v) => setType(v as RestoreType)}
              data={[
                { value: 'project', label: 'Project' },
                { value: 'full', label: 'Full Device' },
              ]}
            />
            <Text size="sm">
              {type === 'project'
                ? 'Choose a project backup. You can restore it to any of the nine projects, and samples already on your device are skipped.'
                : 'Choose a device backup. It restores every sample and all nine projects to your device, and skips samples that are already there.'}
            </Text>
            <input
              ref={input}
              type="file"
              hidden
              data-testid="restore-file-input"
              accept={type === 'project' ? '.ppak' : '.pak'}
              onChange={(e) => void choose(e.currentTarget.files?.[0])}
            />
            <Group>
              <Tooltip
                label={
                  !connected
                    ? 'Connect your EP to restore a backup to it.'
                    : type === 'project'
                      ? 'Choose a .ppak project backup file from your computer.'
                      : 'Choose a .pak full device backup file from your computer.'
                }
              >
                <Button
                  disabled={!connected || busy || rs.loading}
                  loading={rs.loading}
                  onClick={() => input.current?.click()}
                >
                  {type === 'project' ? 'Select Project Backup' : 'Select Device Backup'}
                </Button>
              </Tooltip>
            </Group>
          </>
        )}

        {preview && !showRecord && (
          <Stack gap="sm" data-testid="restore-review">
            <Group gap="xs">
              <Text fw={600}>Backup: {preview.backupInfo.deviceModel}</Text>
              <Badge>{projectType ? 'Project' : 'Full Device'}</Badge>
            </Group>
            {projectType && (
              <Select
                label="Restore to Project"
                description="Choose which project slot to restore this backup to"
                data={PROJECTS}
                value={targetProject}
                allowDeselect={false}
                onChange={(v) => v && setTargetProject(v)}
              />
            )}
            <RiskCard
              risk={preview.firmwareRisk}
              model={model}
              accepted={acceptedRisk}
              onAccept={setAcceptedRisk}
            />
            <Box aria-label="Backup contents summary">
              <List size="sm">
                {contentsLines(preview, replace).map((l) => (
                  <List.Item key={l}>{l}</List.Item>
                ))}
              </List>
            </Box>
            {preview.collisions.length > 0 && (
              <Stack gap={4}>
                {canReplace(preview) && (
                  <Checkbox
                    label={replaceLabel(preview)}
                    description="Off by default: the backup samples go to free slots and nothing on your device is replaced. Turn this on only if you want the backup to take these slots back. The sounds it replaces go to the Recycle Bin first."
                    checked={replace}
                    onChange={(e) => setReplace(e.currentTarget.checked)}
                  />
                )}
                <ScrollArea.Autosize mah={200}>
                  <Box aria-label="Slots that already hold a different sound">
                    {collisionLines(preview, replace).map((c) => (
                      <Text key={c.slot} size="sm" data-testid="restore-collision">
                        {c.text}
                        <Text span size="xs" c="dimmed">
                          {' '}
                          {c.note}
                        </Text>
                      </Text>
                    ))}
                  </Box>
                </ScrollArea.Autosize>
              </Stack>
            )}
            <SpaceNotice line={spaceLine(preview, replace, rs.restoreSpaceRefusal, model)} />
            {unplaceableText(preview, replace) && (
              <Alert color="red" title="Not Enough Free Slots">
                {unplaceableText(preview, replace)}
              </Alert>
            )}
            <StartButtons
              blocked={startBlocked({
                connected,
                busy,
                preview,
                replace,
                acceptedRisk,
                refusal: rs.restoreSpaceRefusal,
                model,
              })}
              label={projectType ? `Restore to Project ${targetProject}` : 'Restore Full Device'}
              onCancel={() => restore.cancelRestore()}
              onStart={() => void start()}
            />
          </Stack>
        )}

        {record && (
          <Stack gap="sm" data-testid="restore-record">
            {record.outcome === 'running' && (
              <>
                <Title order={4}>Restoring to Your EP</Title>
                <Text size="sm">
                  {preview
                    ? backupDisplayName(preview.backupInfo)
                    : `${record.slots.length} samples · ${record.projectIds.length} projects`}
                </Text>
              </>
            )}
            <Text size="sm" fw={600}>
              Samples{' '}
              <Text span size="xs" c="dimmed">
                {slotsDetailText(record.slots)}
              </Text>
            </Text>
            <Group gap={2} data-testid="restore-slots">
              {restoreSlotCells(record).map((c) => (
                <Cell key={c.slot} label={c.label} state={c.state} />
              ))}
            </Group>
            <Group gap="sm">
              {restoreLegend(restoreSlotCells(record), record.outcome !== 'running').map((l) => (
                <Group key={l.label} gap={4}>
                  <Cell label={l.label} state={l.state} />
                  <Text size="xs">{l.label}</Text>
                </Group>
              ))}
            </Group>
            {record.projectIds.length > 0 && (
              <SimpleGrid cols={9} spacing={2} maw={320}>
                {restoreProjectCells(record).map((p) => (
                  <Cell key={p.id} label={p.name} state={p.state} text={p.label} />
                ))}
              </SimpleGrid>
            )}
            {record.outcome === 'running' && (
              <Stack gap={4}>
                <Text size="sm">{progressLine(record)}</Text>
                <Progress value={restoreFraction(record) * 100} aria-label="Restore Progress" />
                {timeLeft && (
                  <Text size="xs" c="dimmed">
                    {timeLeft}
                  </Text>
                )}
                {state.progress && (
                  <Group gap="xs">
                    <Text size="xs">{state.progress.message}</Text>
                    <Text size="xs">{progressPercent(state.progress)}%</Text>
                  </Group>
                )}
                <Text size="xs" c="dimmed">
                  {rs.stopping
                    ? 'Stopping. The sample being written now finishes first, so nothing is left part-written.'
                    : `Keep your EP connected. If you stop, the ${record.step === 'projects' ? 'project' : 'sample'} being written finishes first.`}
                </Text>
              </Stack>
            )}
            {summary && (
              <Alert color={summary.color} title={summary.title} data-testid="restore-summary">
                <Text size="sm">{summary.message}</Text>
                {summary.warning && (
                  <Text size="sm" c="orange" mt={4}>
                    {summary.warning}
                  </Text>
                )}
              </Alert>
            )}
            {record.outcome === 'done' &&
              device?.state.currentDevice?.product?.includes('EP-40') &&
              (rs.result?.multisamplesWithoutZones.length ?? 0) > 0 && (
                <Alert color="yellow">
                  <Text size="sm">{zonesLostText(rs.result!.multisamplesWithoutZones.length)}</Text>
                  {onFindRepairs && (
                    <Button mt="xs" size="xs" variant="light" onClick={onFindRepairs}>
                      Find Multisamples to Repair
                    </Button>
                  )}
                </Alert>
              )}
            <Group>
              {record.outcome === 'running' ? (
                <Button
                  color="red"
                  variant="light"
                  disabled={rs.stopping}
                  onClick={() => restore.cancelRestore()}
                >
                  {rs.stopping ? 'Stopping…' : 'Stop Restore'}
                </Button>
              ) : (
                <Button
                  onClick={() => {
                    restore.dismissRestoreRecord();
                    restore.cancelRestore();
                  }}
                >
                  Done
                </Button>
              )}
            </Group>
          </Stack>
        )}
      </Stack>
    </Paper>
  );
}

function RiskCard({
  risk,
  model,
  accepted,
  onAccept,
}: {
  risk: FirmwareRisk;
  model: string | null;
  accepted: FirmwareRisk | null;
  onAccept: (risk: FirmwareRisk | null) => void;
}) {
  const card = firmwareRiskCard(risk, model);
  if (!card) return null;
  return (
    <Alert color={card.color} title={card.title} data-testid="restore-firmware-risk">
      {card.lines.map((l) => (
        <Text key={l} size="sm">
          {l}
        </Text>
      ))}
      <Checkbox
        mt="xs"
        label="I understand the risk and want to restore anyway"
        checked={accepted !== null}
        onChange={(e) => onAccept(e.currentTarget.checked ? risk : null)}
      />
    </Alert>
  );
}

function SpaceNotice({ line }: { line: ReturnType<typeof spaceLine> }) {
  if (!line) return null;
  if (line.kind === 'notice')
    return (
      <Alert color={line.color} title={line.title}>
        {line.text}
      </Alert>
    );
  return (
    <Text size="xs" c="dimmed">
      {line.text}
    </Text>
  );
}

function StartButtons({
  blocked,
  label,
  onCancel,
  onStart,
}: {
  blocked: string | null;
  label: string;
  onCancel: () => void;
  onStart: () => void;
}) {
  return (
    <Group>
      <Button variant="default" onClick={onCancel}>
        Cancel
      </Button>
      <Tooltip
        multiline
        w={300}
        label={
          blocked ??
          'Upload the backup samples to your device. This may take a few minutes depending on the number of samples.'
        }
      >
        <Button disabled={blocked !== null} onClick={onStart}>
          {label}
        </Button>
      </Tooltip>
      {blocked && (
        <Text size="xs" c="dimmed" data-testid="restore-blocked">
          {blocked}
        </Text>
      )}
    </Group>
  );
}
