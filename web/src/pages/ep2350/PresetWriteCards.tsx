// The write side of the Presets part: the unfinished-write alert, the check-in card after a
// write, the kept note and the review that sends the proposed config to the mic.
import {
  Alert,
  Button,
  Card,
  Checkbox,
  Code,
  Group,
  List,
  Menu,
  Modal,
  Radio,
  Stack,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { Fragment, useEffect, useMemo, useState } from 'react';
import type { DeviceState } from '../../ep2350/deviceState';
import type { PresetWrites } from '../../ep2350/presetWrites';
import { textHash } from '../../ep2350/writeRecords';
import { useValue } from '../../platform/useValue';
import type { DraftConflict } from '../../ep2350/presetEditor';
import type { DraftSide } from '../../ep2350/presetDoc';
import { conflictSideText, reviewChanges } from './presetsModel';

const NO_CHANGES = 'Nothing differs from what is on the mic.';

export function KeptNote({ text }: { text: string }) {
  const parts = text.split(/(kssold\d+\.tmp)/);
  return (
    <Text size="sm">
      {parts.map((p, i) =>
        i % 2 === 1 ? <Code key={i}>{p}</Code> : <Fragment key={i}>{p}</Fragment>,
      )}
    </Text>
  );
}

export function InterruptedAlert({ writes, busy }: { writes: PresetWrites; busy: boolean }) {
  const view = writes.interrupted!;
  const [asking, setAsking] = useState(false);
  const main =
    view.main === 'Check Again'
      ? () => void writes.recheckInterrupted()
      : view.main === 'Resume Write'
        ? () => void writes.resumeInterrupted()
        : () => setAsking(true);
  return (
    <Alert color="orange" title="A Write May Not Have Finished">
      <Text size="sm">{view.text}</Text>
      <Group mt="xs">
        <Button size="xs" disabled={busy} onClick={main}>
          {view.main}
        </Button>
        {view.putBack && (
          <Button
            size="xs"
            variant="default"
            disabled={busy}
            onClick={() => void writes.restoreInterrupted()}
          >
            Put It Back
          </Button>
        )}
        {view.keepCurrent && (
          <Button size="xs" variant="subtle" disabled={busy} onClick={() => setAsking(true)}>
            Keep Current
          </Button>
        )}
      </Group>
      <Modal opened={asking} onClose={() => setAsking(false)} title="Keep the Mic as It Is?">
        <Stack>
          <Text size="sm">
            Leaves the mic exactly as it is now and stops blocking further changes. The saved copy
            is kept.
          </Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setAsking(false)}>
              Cancel
            </Button>
            <Button
              onClick={() => {
                setAsking(false);
                void writes.dismissInterrupted();
              }}
            >
              Keep Current
            </Button>
          </Group>
        </Stack>
      </Modal>
    </Alert>
  );
}

export function CheckInCard({
  writes,
  busy,
  hasMic,
}: {
  writes: PresetWrites;
  busy: boolean;
  hasMic: boolean;
}) {
  const w = useValue(writes.state);
  const pending = writes.pending!;
  const [answering, setAnswering] = useState(false);
  const [askBuild, setAskBuild] = useState(false);
  const [build, setBuild] = useState('');
  const before = pending.state === 'written' && !answering;
  return (
    <Card withBorder data-testid="check-in">
      <Title order={4}>How Did the Last Change Go?</Title>
      {w.keptNote && <KeptNote text={w.keptNote} />}
      {before ? (
        <>
          <Text size="sm">
            {writes.unsavedNote
              ? "The change is on the mic, but I couldn't save a note of it. "
              : ''}
            Eject the mic so it loads the change, let it start, then connect it again and tell me
            how it went.
          </Text>
          <Group mt="xs">
            <Button size="xs" disabled={busy || !hasMic} onClick={() => void writes.eject()}>
              Eject Mic
            </Button>
            <Button size="xs" variant="default" onClick={() => setAnswering(true)}>
              Answer Now
            </Button>
          </Group>
        </>
      ) : (
        <>
          <Text size="sm">
            Did the mic start with the new presets? Until you say, I will not write anything else.
          </Text>
          <Group mt="xs">
            <Button
              size="xs"
              disabled={busy}
              onClick={() =>
                pending.firmwareBuild ? void writes.answer('started') : setAskBuild(true)
              }
            >
              It Started
            </Button>
            <Button
              size="xs"
              color="red"
              variant="light"
              disabled={busy}
              onClick={() => void writes.answer('not-started')}
            >
              Did Not Start
            </Button>
            <Menu>
              <Menu.Target>
                <Button size="xs" variant="subtle" disabled={busy}>
                  More
                </Button>
              </Menu.Target>
              <Menu.Dropdown>
                <Menu.Item onClick={() => void writes.answer('unchanged')}>
                  Nothing Changed
                </Menu.Item>
                <Menu.Item onClick={() => void writes.answer('not-tested')}>
                  Skip, Not Tested
                </Menu.Item>
              </Menu.Dropdown>
            </Menu>
          </Group>
        </>
      )}
      <Modal opened={askBuild} onClose={() => setAskBuild(false)} title="Firmware Build">
        <Stack>
          <TextInput
            label="Firmware Build"
            description="Shown on the mic when it starts. Setups are only remembered against the build you give."
            value={build}
            onChange={(e) => setBuild(e.currentTarget.value)}
          />
          <Group justify="flex-end">
            <Button
              variant="default"
              onClick={() => {
                setAskBuild(false);
                void writes.answer('started');
              }}
            >
              Record Without a Build
            </Button>
            <Button
              disabled={build.trim() === ''}
              onClick={() => {
                setAskBuild(false);
                void writes.answer('started', build);
              }}
            >
              Save Build and Record
            </Button>
          </Group>
        </Stack>
      </Modal>
    </Card>
  );
}

export function ReviewDialog({
  s,
  writes,
  proposedText,
  issues,
  conflicts = [],
  onResolve,
  onClose,
}: {
  s: DeviceState;
  writes: PresetWrites;
  proposedText: string;
  issues: { class: string; key: string; message: string }[];
  /** Slots where unsaved edits and the mic both changed, still to choose. */
  conflicts?: DraftConflict[];
  onResolve?: (choices: ReadonlyMap<number, DraftSide>) => void;
  onClose: () => void;
}) {
  const w = useValue(writes.state);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [matched, setMatched] = useState(false);
  const assetFiles = useMemo(
    () =>
      s.slots.flatMap((slot) => (typeof slot.sample?.file === 'string' ? [slot.sample.file] : [])),
    [s.slots],
  );
  useEffect(() => {
    let live = true;
    void (async () => {
      const hash = await textHash(proposedText);
      const fingerprint = await writes.fingerprint(assetFiles);
      if (live) setMatched(writes.findObservation(hash, fingerprint) !== undefined);
    })();
    return () => {
      live = false;
    };
  }, [writes, proposedText, assetFiles]);
  const changes = reviewChanges(s.configText, proposedText);
  const unverified = issues.filter((i) => i.class === 'unverified');
  const blocked = issues.some((i) => i.class === 'invalid' || i.class === 'harmful');
  const ready =
    changes.length > 0 &&
    !blocked &&
    (matched || unverified.every((i) => ticked.has(i.key))) &&
    !w.busy;
  const baselineSha256 = s.volume?.hasConfig ? (s.configSha256 ?? 'absent') : 'absent';
  return (
    <Modal opened onClose={onClose} title="Review Changes" size="lg">
      <Stack>
        {conflicts.length > 0 && onResolve && (
          <ConflictChoices conflicts={conflicts} onResolve={onResolve} />
        )}
        <List size="sm">
          {(changes.length > 0 ? changes : [NO_CHANGES]).map((c) => (
            <List.Item key={c}>{c}</List.Item>
          ))}
        </List>
        <Text size="sm">
          A copy of the mic is kept first. If it does not start afterwards, I can put it back.
        </Text>
        {unverified.length > 0 &&
          (matched ? (
            <Text size="sm">
              This is the same setup you said started on this firmware, so nothing needs confirming.
            </Text>
          ) : (
            <>
              <Text size="sm">
                These have not been tried on this firmware. Tick each one to say you understand the
                mic may not start.
              </Text>
              {unverified.map((i) => (
                <Checkbox
                  key={i.key}
                  label={i.message}
                  checked={ticked.has(i.key)}
                  onChange={(ev) => {
                    const next = new Set(ticked);
                    if (ev.currentTarget.checked) next.add(i.key);
                    else next.delete(i.key);
                    setTicked(next);
                  }}
                />
              ))}
            </>
          ))}
        {w.error && (
          <Alert color="red" title="Nothing More Was Written">
            {w.error}
          </Alert>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button
            disabled={!ready}
            onClick={() =>
              void writes
                .write(proposedText, baselineSha256, assetFiles)
                .then((ok) => ok && onClose())
            }
          >
            Send to EP-2350
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

/** The choice between the unsaved edits and the mic's own preset, per conflicting slot. */
function ConflictChoices({
  conflicts,
  onResolve,
}: {
  conflicts: DraftConflict[];
  onResolve: (choices: ReadonlyMap<number, DraftSide>) => void;
}) {
  const [choices, setChoices] = useState<ReadonlyMap<number, DraftSide>>(new Map());
  return (
    <Alert color="yellow" title="Choose What to Keep" data-testid="draft-conflicts">
      <Stack gap="xs">
        <Text size="sm">
          The mic changed these slots after you edited them. Choose which version each slot keeps.
        </Text>
        {conflicts.map((c) => (
          <Radio.Group
            key={c.pos}
            label={`Slot ${c.pos + 1}`}
            value={choices.get(c.pos) ?? null}
            onChange={(v) => setChoices(new Map(choices).set(c.pos, v as DraftSide))}
          >
            <Group mt={4}>
              <Radio value="mine" label={`My edits: ${conflictSideText(c.mine)}`} />
              <Radio value="mic" label={`The mic's: ${conflictSideText(c.mic)}`} />
            </Group>
          </Radio.Group>
        ))}
        <Group>
          <Button
            size="xs"
            disabled={conflicts.some((c) => !choices.has(c.pos))}
            onClick={() => onResolve(choices)}
          >
            Keep These
          </Button>
        </Group>
      </Stack>
    </Alert>
  );
}
