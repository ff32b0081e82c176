// The Erase Device section: four actions, each behind a typed confirmation bound to the EP that was
// connected when its dialog opened, with the offer to back the device up first; deleting samples
// runs as a visible, stoppable run.
import {
  Alert,
  Button,
  Group,
  Modal,
  Paper,
  Select,
  SimpleGrid,
  Stack,
  Text,
  TextInput,
  Title,
  Tooltip,
} from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import type { DeleteItem } from '../../deviceTools/erase/deleteRun';
import { isNativeShell } from '../../platform/bridge';
import { log } from '../../platform/log';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { isConnectionError } from '../../sampler/errors';
import { useBackup } from '../../shell/device/BackupProvider';
import { showStaleNotice } from '../../shell/device/deviceNotices';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { notifications } from '@mantine/notifications';
import {
  actionName,
  backupProblem,
  confirmArmed,
  eraseDialogText,
  noProjectsQuestion,
  zonesQuestion,
  type EraseAction,
  type WipeQuestion,
} from './eraseModel';
import { DeleteRunModal } from '../../shell/device/DeleteRunViews';
import { useDeleteRun } from '../../shell/device/useDeleteRun';

const PROJECT_OPTIONS = Array.from({ length: 9 }, (_, i) => {
  const id = String(i + 1).padStart(2, '0');
  return { value: id, label: `Project ${id}` };
});

const classify = (e: unknown) => ({ lost: isConnectionError(e), restart: false });

interface OpenDialog {
  action: EraseAction;
  target: ConfirmTarget;
  /** What the action would delete, counted on the device when the dialog opened. */
  samples: number | null;
}

export function EraseDevice() {
  const device = useOptionalDeviceConnection();
  const controller = device?.controller ?? null;
  const { ops, state } = useBackup();
  const connected = !!device?.state.isConnected;
  const busy = state.operation !== 'idle';
  const [projectId, setProjectId] = useState('01');
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const [typed, setTyped] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const [backingUp, setBackingUp] = useState<string | null>(null);
  const [runAction, setRunAction] = useState<EraseAction | null>(null);
  // The EP a clear-samples run worked on: only that EP may delete what it left.
  const [resumeSerial, setResumeSerial] = useState<string | null>(null);
  const deletes = useDeleteRun({ classify });
  const onPage = useRef(true);

  const [question, setQuestion] = useState<{
    text: WipeQuestion;
    answer: (yes: boolean) => void;
  } | null>(null);
  const pendingAnswer = useRef<((yes: boolean) => void) | null>(null);

  useEffect(() => {
    onPage.current = true;
    return () => {
      onPage.current = false;
      // Leaving the page answers an open question with no.
      pendingAnswer.current?.(false);
    };
  }, []);

  const ask = (text: WipeQuestion) =>
    new Promise<boolean>((resolve) => {
      if (!onPage.current) return resolve(false);
      const answer = (yes: boolean) => {
        pendingAnswer.current = null;
        setQuestion(null);
        resolve(yes && onPage.current);
      };
      pendingAnswer.current = answer;
      setQuestion({ text, answer });
    });

  // A device swapped while the dialog is open must not receive the erase.
  useEffect(() => {
    if (!dialog || !controller) return;
    return controller.onDeviceChange(() => {
      setDialog(null);
      setTyped('');
      showStaleNotice();
    });
  }, [dialog, controller]);

  const open = (action: EraseAction) => {
    if (!controller) return;
    setTyped('');
    setProblem(null);
    const target = controller.captureConfirmTarget();
    setDialog({ action, target, samples: null });
    if (action !== 'clearSamples' && action !== 'factoryReset') return;
    void ops
      .deletableCount()
      .then((samples) => setDialog((d) => (d && d.target === target ? { ...d, samples } : d)));
  };

  const perform = async (
    action: EraseAction,
    resumeFrom?: { serial: string; items: DeleteItem[] },
  ) => {
    setRunAction(action);
    try {
      if (action === 'clearProject') await ops.clearSingleProject(projectId);
      else if (action === 'clearProjects') await ops.clearAllProjects();
      else if (action === 'factoryReset') await ops.performFactoryReset();
      else {
        const serial = device?.state.currentDevice?.serial ?? '';
        const outcome = await ops.clearSamples(
          (items, o) => deletes.start(items, { mode: 'wipe', ticket: deletes.ticket, ...o }),
          resumeFrom,
        );
        setResumeSerial(outcome ? (resumeFrom?.serial ?? serial) : null);
      }
    } finally {
      setRunAction(null);
    }
  };

  const confirm = async (backUpFirst: boolean) => {
    if (!dialog || !controller || !confirmArmed(typed)) return;
    const { action, target } = dialog;
    setDialog(null);
    setTyped('');
    setProblem(null);
    let release: () => void;
    try {
      release = controller.beginDeviceJobFor(target);
    } catch {
      log('warn', 'Wipe refused: the EP changed after its dialog opened');
      showStaleNotice();
      return;
    }
    try {
      if (backUpFirst) {
        const name = actionName(action, projectId);
        setBackingUp(name);
        let noProjects = false;
        let zonesLost: number[] = [];
        const outcome = await ops.backupBeforeWipe({
          onNoProjectsFound: () => void (noProjects = true),
          onZonesMissing: (slots) => void (zonesLost = slots),
        });
        setBackingUp(null);
        if (outcome !== 'saved') {
          setProblem(backupProblem(outcome === 'cancelled' ? 'cancelled' : 'failed'));
          setTyped('DELETE');
          setDialog({ action, target, samples: dialog.samples });
          return;
        }
        const inShell = isNativeShell();
        if (!onPage.current) {
          notifications.show({
            title: 'Backup Saved',
            message: inShell
              ? "Saved a backup of the device to Your Backups. You left the Backup page, so I didn't delete anything."
              : "Downloaded a backup of the device. You left the Backup page, so I didn't delete anything.",
          });
          log('info', `${name} skipped: the Backup page closed during the backup`);
          return;
        }
        const keptOnly = () =>
          notifications.show({
            title: 'Backup Saved',
            message: inShell
              ? "Saved a backup of the device to Your Backups. I didn't delete anything."
              : "Downloaded a backup of the device. I didn't delete anything.",
          });
        if (noProjects && !(await ask(noProjectsQuestion(name)))) {
          keptOnly();
          log('info', `${name} cancelled after a backup that found no projects`);
          return;
        }
        const wipesSamples = action === 'clearSamples' || action === 'factoryReset';
        if (wipesSamples && zonesLost.length > 0) {
          const current = device?.state.currentDevice;
          const question = zonesQuestion(
            name,
            zonesLost,
            current?.product,
            current?.os_version || current?.sw_version,
          );
          if (!(await ask(question))) {
            keptOnly();
            log('info', `Wipe cancelled after a backup without zones for ${zonesLost.join(', ')}`);
            return;
          }
        }
        notifications.show({
          title: 'Backup Saved',
          message: inShell
            ? 'Saved a backup of the device to Your Backups before clearing it.'
            : 'Downloaded a backup of the device before clearing it.',
          color: 'green',
        });
        log('info', 'Backup created before clearing the device');
      }
      await perform(action);
    } finally {
      setBackingUp(null);
      release();
    }
  };

  const run = deletes.run;
  const text = dialog ? eraseDialogText(dialog.action, projectId, dialog.samples) : null;
  const progress = runAction && state.progress ? state.progress.message : null;
  const remaining = run?.step === 'result' ? run.remaining : [];
  const sameDevice =
    !!resumeSerial && connected && device?.state.currentDevice?.serial === resumeSerial && !busy;

  const action = (
    key: EraseAction,
    title: string,
    description: string,
    tip: string,
    button: string,
  ) => (
    <Paper withBorder p="sm" key={key}>
      <Stack gap={6}>
        <Text fw={600}>{title}</Text>
        <Text size="sm">{description}</Text>
        {key === 'clearProject' && (
          <Tooltip
            label="Choose the project (1 to 9) to clear. Only its pad assignments are deleted; its samples stay on the device."
            multiline
            w={280}
          >
            <Select
              label="Select Project"
              data={PROJECT_OPTIONS}
              value={projectId}
              onChange={(v) => v && setProjectId(v)}
              allowDeselect={false}
            />
          </Tooltip>
        )}
        <Tooltip label={tip} multiline w={280}>
          <Button
            color="red"
            variant="light"
            disabled={!connected || busy}
            onClick={() => open(key)}
          >
            {button}
          </Button>
        </Tooltip>
        {runAction === key && progress && (
          <Text size="xs" c="dimmed">
            {progress}
          </Text>
        )}
      </Stack>
    </Paper>
  );

  return (
    <Paper
      withBorder
      p="md"
      data-testid="erase-device"
      data-tour="backup-restore.device-management"
    >
      <Stack gap="sm">
        <Title order={3}>Erase Device</Title>
        <Text size="sm">Delete samples or projects from your EP. Back up first.</Text>
        <Alert color="red" title="This Can't Be Undone">
          Each one offers to back up the device before anything is deleted. You&apos;ll need to type
          &quot;DELETE&quot; to confirm.
        </Alert>
        <Alert color="gray" title="Restoring Factory Content">
          To restore the original factory samples and projects, use Teenage Engineering&apos;s{' '}
          <a
            href="https://teenage.engineering/apps/ep-sample-tool"
            target="_blank"
            rel="noreferrer"
          >
            EP Sample Tool
          </a>{' '}
          in Chrome or Edge. Open Backup &amp; Restore there and choose Restore Factory Content.
        </Alert>
        {!connected && <Text size="sm">Connect your EP to clear or reset it.</Text>}
        {backingUp && (
          <Alert color="blue" title={`Step 1 of 2: Backing Up Before ${backingUp}`}>
            {state.progress?.message ?? ''} Keep the device connected.
            <Group mt="xs">
              <Button size="xs" variant="default" onClick={() => ops.cancelOperation()}>
                Cancel Backup
              </Button>
            </Group>
          </Alert>
        )}
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          {action(
            'clearProject',
            'Clear Single Project',
            'Deletes the pad assignments in one project. Its samples stay on the EP.',
            `Delete all pad assignments from Project ${projectId}. Samples will remain on the device.`,
            `Clear Project ${projectId}`,
          )}
          {action(
            'clearSamples',
            'Clear All Samples',
            'Deletes every sample on the EP. Projects stay, with nothing on their pads.',
            'Delete all samples from the /sounds folder. Projects will remain but will have no samples assigned.',
            'Clear All Samples',
          )}
          {action(
            'clearProjects',
            'Clear All Projects',
            'Deletes the pad assignments in all 9 projects. Samples stay on the EP.',
            'Delete all pad assignments from all 9 projects. Samples will remain on device.',
            'Clear All Projects',
          )}
          {action(
            'factoryReset',
            'Factory Reset',
            'Deletes every sample and clears every project. This wipes your EP.',
            'Delete ALL samples and clear ALL projects. This completely wipes your device.',
            'Factory Reset',
          )}
        </SimpleGrid>
      </Stack>

      <Modal
        opened={!!dialog}
        onClose={() => setDialog(null)}
        title={text?.title}
        closeOnClickOutside={false}
      >
        {text && (
          <Stack gap="sm">
            {problem && (
              <Alert color="orange" title="Nothing Deleted">
                {problem} Try the backup again, continue without one, or cancel.
              </Alert>
            )}
            <Alert color="red" title={text.warning}>
              {text.detail}
            </Alert>
            <Text size="sm">
              {isNativeShell()
                ? 'I can save a full backup to Your Backups first, so you can restore the device later. This can take a few minutes.'
                : 'I can download a full backup first, so you can restore the device later. This can take a few minutes.'}
            </Text>
            <TextInput
              label="Type DELETE to confirm"
              placeholder="Type DELETE"
              value={typed}
              onChange={(e) => setTyped(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && confirmArmed(typed)) void confirm(true);
              }}
            />
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setDialog(null)}>
                Cancel
              </Button>
              <Button disabled={!confirmArmed(typed)} onClick={() => void confirm(true)}>
                Back Up First
              </Button>
              <Button
                color="red"
                disabled={!confirmArmed(typed)}
                onClick={() => void confirm(false)}
              >
                Continue Without Backup
              </Button>
            </Group>
          </Stack>
        )}
      </Modal>

      <DeleteRunModal
        run={run}
        onStop={deletes.stop}
        onClear={() => deletes.clear()}
        canResume={sameDevice && remaining.length > 0}
        onResume={() => {
          const from = { serial: resumeSerial!, items: remaining };
          deletes.clear();
          void perform('clearSamples', from);
        }}
        onClose={() => {
          deletes.clear();
          setResumeSerial(null);
        }}
      />
      <Modal
        opened={question !== null}
        onClose={() => question?.answer(false)}
        title={question?.text.title}
      >
        {question && (
          <Stack gap="sm">
            <Text size="sm">{question.text.lead}</Text>
            {question.text.bold && (
              <Text size="sm" fw={700}>
                {question.text.bold}
              </Text>
            )}
            {question.text.slots && (
              <Stack gap={2}>
                <Text size="sm" fw={600}>
                  Slots
                </Text>
                <Text size="sm">{question.text.slots.join(', ')}</Text>
              </Stack>
            )}
            {question.text.tail && <Text size="sm">{question.text.tail}</Text>}
            <Group justify="flex-end">
              <Button variant="default" onClick={() => question.answer(false)}>
                Cancel
              </Button>
              <Button color="red" onClick={() => question.answer(true)}>
                {question.text.confirm}
              </Button>
            </Group>
          </Stack>
        )}
      </Modal>
    </Paper>
  );
}
