// "Send Project to Device": the project, the target slot, warnings, the backup question (only for a
// slot that may hold a project), and the push with its progress (cancellable only until the device
// is held).
import { Alert, Badge, Button, Group, Modal, Progress, Select, Stack, Text } from '@mantine/core';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { projectBin, projectLibrary } from '../../projects/services';
import { PROJECT_SLOT_CHOICES, projectCompatibility } from '../../sampler/projectTransfers';
import { recordBpm, type ProjectMetadata } from '../../projects/store/types';
import {
  sendProjectToDevice,
  type SendOptions,
  type SendOutcome,
  type SendSession,
} from '../../projects/transfer/sendProject';
import {
  peakBytes,
  pushPreview,
  spaceCheck,
  type PushPreview,
} from '../../projects/transfer/pushPreview';
import { projectSlotState, type SlotState } from '../../projects/transfer/slotContents';
import { modelDisplayNameWithArticle, modelFromName, type ModelId } from '../../sampler/models';
import { useOptionalDeviceConnection } from '../device/DeviceConnectionProvider';

type Stage = 'choose' | 'ask-backup' | 'sending' | 'done' | 'failed';

/** What is known of a slot: read, still being read, or unreadable. */
type Known = SlotState | 'unknown';

/** The note under the warnings: whether the slot is empty, and where replaced things go. */
export function slotNote(n: number, known: Known | undefined): string {
  if (known === 'empty')
    return `Project ${n} is empty. Any samples this replaces go to the Recycle Bin first and can be restored from there.`;
  if (known === 'project')
    return `Project ${n} holds a project. It goes to the Recycle Bin first, with any samples this replaces, and can be restored from there.`;
  return `A project already in Project ${n}, and any samples this replaces, go to the Recycle Bin first and can be restored from there.`;
}

export function SendToDeviceDialog({
  project,
  model,
  onClose,
  onSend,
  loadPreview,
  readSlot,
  free,
  deviceName,
}: {
  project: ProjectMetadata;
  model: string | null;
  /** Reads what the push would do on the device; null when it could not be read. */
  loadPreview: () => Promise<PushPreview | null>;
  /** Reads whether a slot ("01"…) holds a project now. */
  readSlot: (slot: string) => Promise<SlotState>;
  /** The device's free bytes, or null when unknown. */
  free: number | null;
  /** "the Riddim", for the space lines. */
  deviceName: string;
  onClose: () => void;
  onSend: (slot: string, options: SendOptions) => Promise<SendOutcome>;
}) {
  const [slot, setSlot] = useState('01');
  const [stage, setStage] = useState<Stage>('choose');
  const [held, setHeld] = useState(false);
  const [percent, setPercent] = useState(0);
  const [result, setResult] = useState<{
    title: string;
    text: string;
    backupFailed?: boolean;
  } | null>(null);
  const abort = useRef<AbortController | null>(null);
  const compat = projectCompatibility(project, model);
  const pads = project.groups.reduce((n, g) => n + g.assignedPads, 0);
  const groups = project.groups.filter((g) => g.assignedPads > 0).length;
  const missing = project.missingSounds?.sounds.length ?? 0;
  const shownTags = project.tags.slice(0, 5);
  const n = Number(slot);

  const [preview, setPreview] = useState<PushPreview | null>(null);
  useEffect(() => {
    let live = true;
    void loadPreview().then((p) => live && setPreview(p));
    return () => {
      live = false;
      abort.current?.abort();
    };
  }, [loadPreview]);
  const space = preview ? spaceCheck(peakBytes(preview, slot), free, deviceName) : null;

  const [slots, setSlots] = useState<Record<string, Known>>({});
  const known = slots[slot];
  useEffect(() => {
    if (known) return;
    let live = true;
    readSlot(slot).then(
      (state) => live && setSlots((m) => ({ ...m, [slot]: state })),
      () => live && setSlots((m) => ({ ...m, [slot]: 'unknown' })),
    );
    return () => {
      live = false;
    };
  }, [slot, known, readSlot]);

  const send = async (backupFirst: boolean) => {
    abort.current = new AbortController();
    setStage('sending');
    setHeld(false);
    const out = await onSend(slot, {
      backupFirst,
      signal: abort.current.signal,
      onHeld: () => setHeld(true),
      onProgress: setPercent,
    });
    if (out.ok) {
      setResult({
        title: 'Sent',
        text: [`${project.name} is in Project ${n} on your EP.`, out.notSent ?? '']
          .join(' ')
          .trim(),
      });
      setStage('done');
      setTimeout(onClose, out.backedUp ? 5_000 : 2_000);
    } else {
      setResult(
        out.cancelled
          ? { title: out.title, text: out.message }
          : { title: "Couldn't Send", text: out.message, backupFailed: out.backupFailed === true },
      );
      setStage('failed');
    }
  };

  return (
    <Modal opened onClose={stage === 'sending' ? () => {} : onClose} title="Send Project to Device">
      <Stack data-testid="send-dialog">
        <div>
          <Text fw={600}>{project.name}</Text>
          <Text size="sm">{recordBpm(project)} BPM</Text>
          <Group gap={4}>
            {shownTags.map((t) => (
              <Badge key={t} variant="light" size="sm">
                {t}
              </Badge>
            ))}
            {project.tags.length > 5 && <Text size="xs">+{project.tags.length - 5} more</Text>}
          </Group>
          <Text size="sm">{`${pads} pads assigned across ${groups} groups`}</Text>
        </div>
        {stage === 'choose' && (
          <>
            <Select
              label="Target Slot"
              data={PROJECT_SLOT_CHOICES}
              value={slot}
              onChange={(v) => v && setSlot(v)}
              allowDeselect={false}
            />
            {space && <Alert color={space.blocks ? 'red' : 'yellow'}>{space.text}</Alert>}
            {preview && preview.conflicts.length > 0 && (
              <Alert color="yellow" title="Samples Will Be Replaced">
                {preview.conflicts.map((c) => (
                  <Text key={c.slot} size="sm">
                    {`${c.slot} ${c.deviceName} → ${c.projectName}`}
                  </Text>
                ))}
              </Alert>
            )}
            {compat.message && (
              <Alert color={compat.compatible ? 'yellow' : 'red'}>{compat.message}</Alert>
            )}
            {missing > 0 && (
              <Alert color="yellow">
                {`This project is missing ${missing} of its ${project.missingSounds?.soundCount ?? missing} sounds; their pads stay silent on the EP.`}
              </Alert>
            )}
            <Text size="sm" data-testid="slot-note">
              {slotNote(n, known)}
            </Text>
            <Group justify="flex-end">
              <Button variant="default" onClick={onClose}>
                Cancel
              </Button>
              <Button
                disabled={!compat.compatible || !!space?.blocks}
                // Only a slot known to be empty has nothing to back up.
                onClick={() => (known === 'empty' ? void send(false) : setStage('ask-backup'))}
              >
                Send
              </Button>
            </Group>
          </>
        )}
        {stage === 'ask-backup' && (
          <>
            <Text fw={600}>{`Back Up Project ${n} First?`}</Text>
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setStage('choose')}>
                Back
              </Button>
              <Button variant="default" onClick={() => void send(false)}>
                Continue Without Backup
              </Button>
              <Button onClick={() => void send(true)}>Back Up First</Button>
            </Group>
          </>
        )}
        {stage === 'sending' && (
          <>
            <Progress value={percent} aria-label="Sending" />
            {held ? (
              <Text size="sm">
                Keep your EP connected. The push can't be cancelled now, and this closes when it
                finishes.
              </Text>
            ) : (
              <Button variant="default" onClick={() => abort.current?.abort()}>
                Cancel
              </Button>
            )}
          </>
        )}
        {(stage === 'done' || stage === 'failed') && result && (
          <Alert color={stage === 'done' ? 'green' : 'red'} title={result.title}>
            {result.text}
          </Alert>
        )}
        {stage === 'failed' && (
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Close
            </Button>
            {result?.backupFailed && (
              <>
                <Button variant="default" onClick={() => void send(false)}>
                  Continue Without Backup
                </Button>
                <Button onClick={() => void send(true)}>Back Up First</Button>
              </>
            )}
          </Group>
        )}
      </Stack>
    </Modal>
  );
}

/**
 * The send dialog for one library project over the connected EP, for every page that sends one
 * (the Project Library, the Project Viewer). Nothing shows without an EP or a project.
 */
export function SendProjectDialog({
  project,
  onClose,
}: {
  project: ProjectMetadata | null;
  onClose: () => void;
}) {
  const device = useOptionalDeviceConnection();
  const state = device?.state;
  const current = state?.isConnected ? state.currentDevice : null;
  const controller = device?.controller ?? null;
  const model: ModelId | null = current ? modelFromName(current.product ?? current.name) : null;
  const serial = current?.serial ?? null;
  const id = project?.id ?? null;

  const loadPreview = useCallback(async () => {
    if (!controller || !id) return null;
    try {
      const full = await projectLibrary.get(id);
      return full ? await pushPreview(full, controller, model) : null;
    } catch (e) {
      log('warn', `[ProjectLibrary] Could not read the push preview: ${errorMessage(e)}`);
      return null;
    }
  }, [controller, id, model]);

  const readSlot = useCallback(
    (slot: string) =>
      controller ? projectSlotState(controller, slot) : Promise.reject(new Error('No EP')),
    [controller],
  );

  if (!project || !controller) return null;
  return (
    <SendToDeviceDialog
      project={project}
      model={model}
      free={state?.storageFree ?? null}
      deviceName={modelDisplayNameWithArticle(model)}
      loadPreview={loadPreview}
      readSlot={readSlot}
      onClose={onClose}
      onSend={(slot, options) =>
        sendProjectToDevice(
          project.id,
          slot,
          {
            library: projectLibrary,
            keepReplacedProject: (p, s) => projectBin.keepReplacedSlot(p, s),
            exclusive: (work, signal) =>
              controller.withExclusiveDeviceSession(
                (session) => work(session as unknown as SendSession),
                signal,
              ),
            serial,
            model,
          },
          options,
        )
      }
    />
  );
}
