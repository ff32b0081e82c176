// The "Send to Device" dialog of a set: the checks, the slots it writes over, the safety mode,
// one question about replaced sounds, progress (cancellable until the device is held) and the
// summary.
import { Alert, Button, Group, Modal, Progress, Radio, Stack, Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import type { PushConflict } from '../../sampler/projectTransfers';
import {
  loadSet,
  prepareSetLoad,
  type LoadOutcome,
  type PreparedLoad,
  type SafetyMode,
  type SetLoadDeps,
} from '../../projects/sets/load';
import type { ProjectSet } from '../../projects/sets/records';
import { loadSummary } from './summary';

type Step =
  | { kind: 'checking' }
  | { kind: 'refused'; message: string }
  | { kind: 'choose'; load: PreparedLoad; note?: string }
  | { kind: 'running'; percent: number; held: boolean }
  | { kind: 'ask'; conflicts: PushConflict[] }
  | { kind: 'done'; outcome: LoadOutcome };

export function LoadSetDialog({
  set,
  deps,
  onClose,
  logEvent,
}: {
  set: ProjectSet;
  deps: () => SetLoadDeps;
  onClose: () => void;
  logEvent: (type: string, payload: Record<string, unknown>) => void;
}) {
  const [step, setStep] = useState<Step>({ kind: 'checking' });
  const [safety, setSafety] = useState<SafetyMode>('backup-first');
  const answer = useRef<((ok: boolean) => void) | null>(null);
  const abort = useRef<AbortController | null>(null);
  const held = useRef(false);
  // The checks run once per opening: the page hands over new props on every device change, and
  // checking again then would put a running load back to the choice.
  const [opened] = useState(() => ({ set, deps }));

  useEffect(() => {
    let live = true;
    prepareSetLoad(opened.set, opened.deps())
      .then((p) => {
        if (live)
          setStep(
            p.ok ? { kind: 'choose', load: p.load } : { kind: 'refused', message: p.message },
          );
      })
      .catch((e: unknown) => {
        if (live) setStep({ kind: 'refused', message: e instanceof Error ? e.message : String(e) });
      });
    return () => {
      live = false;
      abort.current?.abort();
    };
  }, [opened]);

  const start = async (load: PreparedLoad) => {
    const d = deps();
    abort.current = new AbortController();
    held.current = false;
    setStep({ kind: 'running', percent: 0, held: false });
    let outcome: LoadOutcome;
    try {
      outcome = await loadSet(
        load,
        {
          safety,
          onProgress: (percent) => setStep({ kind: 'running', percent, held: held.current }),
          signal: abort.current.signal,
          onHeld: () => {
            held.current = true;
            setStep((s) => (s.kind === 'running' ? { ...s, held: true } : s));
          },
          confirmReplace: (conflicts) =>
            new Promise<boolean>((resolve) => {
              answer.current = resolve;
              setStep({ kind: 'ask', conflicts });
            }),
          events: { log: logEvent },
        },
        d,
      );
    } catch (e) {
      outcome = { ok: false, message: e instanceof Error ? e.message : String(e) };
    }
    if (!outcome.ok && outcome.slotsChanged)
      setStep({
        kind: 'choose',
        load: { ...load, overwrites: outcome.slotsChanged },
        note: outcome.message,
      });
    else setStep({ kind: 'done', outcome });
  };

  const busy = step.kind === 'running' || step.kind === 'ask';
  return (
    <Modal
      opened
      onClose={busy ? () => {} : onClose}
      title="Send to Device"
      withCloseButton={!busy}
    >
      <Stack>
        <Text size="sm">
          Send this set to your device, starting at slot P01. You can back up the device first.
        </Text>
        {step.kind === 'checking' ? <Text size="sm">Checking the set…</Text> : null}
        {step.kind === 'refused' ? (
          <Alert color="red" role="alert">
            {step.message}
          </Alert>
        ) : null}
        {step.kind === 'choose' ? (
          <>
            {step.note ? <Alert color="yellow">{step.note}</Alert> : null}
            {step.load.missingWarning ? (
              <Alert color="yellow">{step.load.missingWarning}</Alert>
            ) : null}
            <Text size="sm" data-testid="load-overwrites">
              {step.load.overwrites.length > 0
                ? `Projects on your device in ${step.load.overwrites.join(', ')} will be written over.`
                : 'No project on your device will be written over.'}
            </Text>
            <Radio.Group
              value={safety}
              onChange={(v) => setSafety(v as SafetyMode)}
              label="Before loading"
            >
              <Stack gap={4} mt={4}>
                <Radio value="backup-first" label="Back Up First" />
                <Radio value="full-backup" label="Full Device Backup" />
                <Radio value="none" label="Continue Without Backup" />
              </Stack>
            </Radio.Group>
            <Group justify="flex-end">
              <Button variant="default" onClick={onClose}>
                Cancel
              </Button>
              <Button onClick={() => void start(step.load)}>Load Set</Button>
            </Group>
          </>
        ) : null}
        {step.kind === 'running' ? (
          <>
            <Progress value={step.percent} aria-label="Loading the set" />
            {step.held ? (
              <Text size="sm">Keep your EP connected. The load can't be cancelled now.</Text>
            ) : (
              <Group justify="flex-end">
                <Button variant="default" onClick={() => abort.current?.abort()}>
                  Cancel
                </Button>
              </Group>
            )}
          </>
        ) : null}
        {step.kind === 'ask' ? (
          <>
            <Text size="sm">
              {`Loading this set replaces ${step.conflicts.length === 1 ? 'a different sound' : `${step.conflicts.length} different sounds`} on your device (${step.conflicts
                .slice(0, 3)
                .map((c) => c.deviceName)
                .join(
                  ', ',
                )}${step.conflicts.length > 3 ? ', …' : ''}). The replaced sounds go to the Recycle Bin.`}
            </Text>
            <Group justify="flex-end">
              <Button variant="default" onClick={() => answer.current?.(false)}>
                Cancel Load
              </Button>
              <Button
                onClick={() => {
                  setStep({ kind: 'running', percent: 0, held: held.current });
                  answer.current?.(true);
                }}
              >
                Replace Sounds
              </Button>
            </Group>
          </>
        ) : null}
        {step.kind === 'done' ? (
          <>
            {step.outcome.ok ? (
              <Alert color="green" title="Set Loaded" role="status">
                {loadSummary(step.outcome.result, step.outcome.result.deviceModel)}
              </Alert>
            ) : step.outcome.cancelled ? (
              <Alert color="yellow" title="Load Cancelled" role="status">
                {step.outcome.message}
              </Alert>
            ) : (
              <Alert color="red" role="alert">
                {step.outcome.message}
              </Alert>
            )}
            <Group justify="flex-end">
              <Button onClick={onClose}>Close</Button>
            </Group>
          </>
        ) : null}
      </Stack>
    </Modal>
  );
}
