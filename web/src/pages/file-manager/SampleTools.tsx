// The File Manager's duplicate finder, Optimise dialog and exports: the selection bar's buttons,
// their dialogs and the progress line. The work itself is the controller's `tools`.
import {
  Button,
  Checkbox,
  Group,
  Modal,
  Paper,
  Select,
  Stack,
  Table,
  Text,
  TextInput,
  Textarea,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { RATE_CHOICES } from '../../audio/sampleForms';
import { devicePlaysRate, playsOnlyNativeRate } from '../../sampler/soundTransfers';
import { binarySizeText } from '../../deviceTools/fileManager/entry';
import {
  deleteDuplicatesLabel,
  DUPLICATES_TIP,
  duplicatesFoundText,
  selectDuplicates,
  USAGE_UNKNOWN,
  wouldTickLast,
  type DuplicateDeleteSummary,
  type DuplicateGroup,
} from '../../deviceTools/fileManager/duplicates';
import type { FileManagerController } from '../../deviceTools/fileManager/fileManagerController';
import {
  choicesForDevice,
  optimiseClass,
  optimiseExplanation,
  rateStaysText,
  optimiseTitle,
  OPTIMISE_TEXTS as T,
  type OptimiseChoices,
} from '../../deviceTools/fileManager/optimise';
import { deletingLine } from '../../deviceTools/erase/deleteRun';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { useValue } from '../../platform/useValue';
import { packStore } from '../../projects/services';
import {
  defaultPackName,
  SAVE_PACK_TEXTS as P,
  savePackIntro,
} from '../../deviceTools/fileManager/savePack';
import { showStaleNotice } from '../../shell/device/deviceNotices';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';

export type ToolDialog =
  | { kind: 'duplicates' }
  | { kind: 'optimise'; slots: number[]; target: ConfirmTarget }
  | { kind: 'pack'; slots: number[] }
  | null;

/** The selection bar's buttons for the selected samples, and the duplicate finder. */
export function SampleToolButtons({
  fm,
  selected,
  open,
}: {
  fm: FileManagerController;
  selected: ReadonlySet<number>;
  open(d: ToolDialog): void;
}) {
  const n = selected.size;
  const navigate = useNavigate();
  return (
    <>
      <Button
        size="xs"
        variant="subtle"
        data-testid="fm-find-duplicates"
        onClick={() => open({ kind: 'duplicates' })}
      >
        Find Duplicates
      </Button>
      {n > 0 && (
        <>
          <Button
            size="xs"
            variant="subtle"
            data-testid="fm-optimise"
            onClick={() =>
              open({ kind: 'optimise', slots: [...selected], target: fm.tools.captureTarget() })
            }
          >
            Optimise
          </Button>
          <Button
            size="xs"
            variant="subtle"
            data-testid="fm-download"
            onClick={() => void fm.tools.exportWavs(selected)}
          >
            {`Download (${n})`}
          </Button>
          <Button
            size="xs"
            variant="subtle"
            data-testid="fm-export-zip"
            onClick={() => void fm.tools.exportZip(selected)}
          >
            Export ZIP
          </Button>
          <Button
            size="xs"
            variant="subtle"
            data-testid="fm-save-pack"
            onClick={() => open({ kind: 'pack', slots: [...selected] })}
          >
            {P.button}
          </Button>
          <Button
            size="xs"
            variant="subtle"
            data-testid="fm-batch"
            onClick={() =>
              void fm.tools.openInBatch(selected).then((go) => go && navigate('/batch-processor'))
            }
          >
            {`Batch Process (${n})`}
          </Button>
        </>
      )}
    </>
  );
}

/** What the tools are doing now ("Downloading 2/5", "Optimising slot 4: Kick"). */
export function SampleToolProgress({ fm }: { fm: FileManagerController }) {
  const progress = useValue(fm.tools.progress);
  if (!progress) return null;
  return (
    <Text size="sm" data-testid="fm-tool-progress">
      {progress.label}
    </Text>
  );
}

export function SampleToolDialogs({
  fm,
  dialog,
  close,
}: {
  fm: FileManagerController;
  dialog: ToolDialog;
  close(): void;
}) {
  return (
    <>
      <DuplicatesDialog fm={fm} opened={dialog?.kind === 'duplicates'} close={close} />
      {dialog?.kind === 'optimise' && <OptimiseDialog fm={fm} dialog={dialog} close={close} />}
      {dialog?.kind === 'pack' && <SavePackDialog fm={fm} slots={dialog.slots} close={close} />}
    </>
  );
}

function DuplicatesDialog({
  fm,
  opened,
  close,
}: {
  fm: FileManagerController;
  opened: boolean;
  close(): void;
}) {
  const [groups, setGroups] = useState<DuplicateGroup[] | null>(null);
  const [scanning, setScanning] = useState(false);
  const [ticked, setTicked] = useState<Set<number>>(new Set());
  const [summary, setSummary] = useState<DuplicateDeleteSummary | null>(null);
  const run = useValue(fm.tools.deletes.store);
  const deleting = run?.step === 'deleting';
  const slots = fm.current().slots;
  const usage = fm.tools.usageKnown();

  const scan = async () => {
    setScanning(true);
    setSummary(null);
    try {
      const found = await fm.tools.findDuplicates();
      setGroups(found);
      setTicked(new Set());
    } finally {
      setScanning(false);
    }
  };
  const remove = async () => {
    const result = await fm.tools.deleteDuplicates(groups ?? [], ticked);
    fm.tools.deletes.clear();
    setSummary(result);
    setGroups(null);
    setTicked(new Set());
  };
  const toggle = (slot: number, on: boolean) => {
    const next = new Set(ticked);
    if (on) next.add(slot);
    else next.delete(slot);
    setTicked(next);
  };

  return (
    <Modal opened={opened} onClose={deleting ? () => {} : close} title="Find Duplicates">
      <Stack gap="sm" data-testid="fm-duplicates">
        <Text size="sm" c="dimmed">
          {DUPLICATES_TIP}
        </Text>
        {run?.step === 'deleting' && <Text size="sm">{deletingLine(run)}</Text>}
        {summary && (
          <Paper withBorder p="sm" data-testid="fm-duplicates-summary">
            <Text fw={600}>{summary.title}</Text>
            {summary.lines.map((l) => (
              <Text size="sm" key={l}>
                {l}
              </Text>
            ))}
          </Paper>
        )}
        {groups && (
          <Text size="sm" data-testid="fm-duplicates-found">
            {duplicatesFoundText(groups)}
          </Text>
        )}
        {groups && groups.length > 0 && (
          <Table>
            <Table.Tbody>
              {groups.flatMap((g, i) =>
                g.slots.map((slot) => {
                  const e = slots.get(slot);
                  const on = ticked.has(slot);
                  return (
                    <Table.Tr key={slot} data-testid={`fm-duplicate-${slot}`} data-group={i}>
                      <Table.Td>
                        <Checkbox
                          size="xs"
                          aria-label={`Delete slot ${slot}`}
                          checked={on}
                          disabled={!on && wouldTickLast(groups, ticked, slot)}
                          onChange={(ev) => toggle(slot, ev.currentTarget.checked)}
                        />
                      </Table.Td>
                      <Table.Td>{slot}</Table.Td>
                      <Table.Td>{e?.sampleName ?? ''}</Table.Td>
                      <Table.Td>{e ? binarySizeText(e.size) : ''}</Table.Td>
                    </Table.Tr>
                  );
                }),
              )}
            </Table.Tbody>
          </Table>
        )}
        <Group justify="flex-end">
          {groups && groups.length > 0 && (
            <Button
              variant="default"
              disabled={!usage}
              title={usage ? undefined : USAGE_UNKNOWN}
              onClick={() => usage && setTicked(selectDuplicates(groups, usage))}
            >
              Select Duplicates
            </Button>
          )}
          {groups && ticked.size > 0 && (
            <Button color="red" disabled={deleting} onClick={() => void remove()}>
              {deleteDuplicatesLabel(ticked.size)}
            </Button>
          )}
          <Button loading={scanning} disabled={deleting} onClick={() => void scan()}>
            {scanning ? 'Scanning for duplicates...' : 'Scan for Duplicates'}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function OptimiseDialog({
  fm,
  dialog,
  close,
}: {
  fm: FileManagerController;
  dialog: Extract<ToolDialog, { kind: 'optimise' }>;
  close(): void;
}) {
  const navigate = useNavigate();
  const kept = useValue(fm.tools.choices);
  const [picked, setChoices] = useState<OptimiseChoices>(kept);
  const format = useOptionalDeviceConnection()?.state.soundFormat ?? null;
  const choices = choicesForDevice(picked, format);
  const slots = fm.current().slots;
  const counts = useMemo(() => {
    const c = { reducible: 0, optimal: 0, skipped: 0 };
    for (const s of dialog.slots) {
      const e = slots.get(s);
      if (e && !e.queued) c[optimiseClass(e, choices)]++;
    }
    return c;
  }, [dialog.slots, slots, choices]);
  useEffect(
    () =>
      fm.tools.onDeviceChange(() => {
        if (fm.tools.targetCurrent(dialog.target)) return;
        close();
        showStaleNotice();
      }),
    [fm, dialog.target, close],
  );
  const confirm = async () => {
    if (!fm.tools.targetCurrent(dialog.target)) {
      close();
      showStaleNotice();
      return;
    }
    if (fm.tools.isOptimising) {
      notifications.show({ title: T.busyTitle, message: T.busy, color: 'yellow' });
      return;
    }
    if (counts.reducible === 0) {
      notifications.show({ title: T.nothingTitle, message: T.nothing, color: 'yellow' });
      return;
    }
    close();
    const summary = await fm.tools.optimise(dialog.slots, choices, dialog.target);
    if (summary)
      notifications.show({
        title: summary.title,
        message: summary.message,
        color: summary.tone === 'failed' ? 'red' : summary.tone === 'done' ? 'green' : 'blue',
        autoClose: summary.tone === 'failed' ? false : 6_000,
      });
  };
  const n = dialog.slots.length;
  return (
    <Modal opened onClose={close} title={optimiseTitle(n)}>
      <Stack gap="sm" data-testid="fm-optimise-dialog">
        <Checkbox
          label={T.mono}
          description={T.monoTip}
          checked={choices.mono}
          onChange={(e) => setChoices({ ...picked, mono: e.currentTarget.checked })}
        />
        {format && playsOnlyNativeRate(format) ? (
          <Text size="sm" data-testid="fm-optimise-rate-stays">
            {rateStaysText(format)}
          </Text>
        ) : (
          <Select
            label={T.maxRate}
            description={T.maxRateTip}
            allowDeselect={false}
            value={String(choices.maxRate)}
            data={RATE_CHOICES.filter((c) => !format || devicePlaysRate(c.rate, format)).map(
              (c) => ({ value: String(c.rate), label: c.label }),
            )}
            onChange={(v) => v && setChoices({ ...picked, maxRate: Number(v) })}
          />
        )}
        <Text size="sm">{optimiseExplanation(counts.reducible)}</Text>
        {counts.skipped > 0 && (
          <Text size="sm" c="dimmed">
            {`${counts.skipped} skipped: ${T.skippedLooped}`}
          </Text>
        )}
        <Text size="sm" c="dimmed">
          {T.cannotUndo}
        </Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={() => navigate('/backup-restore')}>
            {T.backUp}
          </Button>
          <Button variant="default" onClick={close}>
            Cancel
          </Button>
          <Button
            disabled={n === 0}
            title={n === 0 ? T.selectFirst : undefined}
            onClick={() => void confirm()}
          >
            Optimise
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function SavePackDialog({
  fm,
  slots,
  close,
}: {
  fm: FileManagerController;
  slots: number[];
  close(): void;
}) {
  const navigate = useNavigate();
  const [name, setName] = useState(() => defaultPackName(new Date()));
  const [description, setDescription] = useState('');
  const saving = useValue(fm.tools.savingPack);
  const save = async () => {
    const outcome = await fm.tools.saveAsPack(
      slots,
      { name: name.trim(), description: description.trim() },
      {
        create: async (n, d) =>
          (await packStore.add({ name: n, ...(d ? { description: d } : {}), samples: [] })).id,
        append: async (id, entry) =>
          void (await packStore.appendSample(id, {
            ...entry,
            audioByteLength: entry.audioData.length,
          })),
        remove: async (id) => void (await packStore.delete(id)),
      },
    );
    if (!outcome) return;
    close();
    if (outcome.kind === 'saved') {
      notifications.show({ title: outcome.title, message: outcome.message, color: 'green' });
      navigate(`/sample-packs?pack=${encodeURIComponent(outcome.packId)}`);
    } else if (outcome.kind === 'failed')
      notifications.show({
        title: outcome.title,
        message: outcome.message,
        color: 'red',
        autoClose: outcome.leftover ? 8_000 : 6_000,
      });
  };
  return (
    <Modal opened onClose={saving ? () => {} : close} title={P.title}>
      <Stack gap="sm" data-testid="fm-save-pack-dialog">
        <Text size="sm">{savePackIntro(slots.length)}</Text>
        <TextInput
          label={P.nameLabel}
          value={name}
          error={name.trim() === '' ? P.nameRequired : undefined}
          onChange={(e) => setName(e.currentTarget.value)}
        />
        <Textarea
          label={P.descriptionLabel}
          value={description}
          onChange={(e) => setDescription(e.currentTarget.value)}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={() => (saving ? fm.tools.cancelPack() : close())}>
            {saving ? P.cancelDownload : P.cancel}
          </Button>
          <Button disabled={saving || name.trim() === ''} onClick={() => void save()}>
            {saving ? P.saving : P.save}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
