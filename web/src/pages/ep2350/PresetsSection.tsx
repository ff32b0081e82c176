// The Presets part of the EP-2350 page: the editor of the four preset slots, the review and write
// of the result, unfinished writes and the check-in after a write. Edits never touch the mic
// until "Send to EP-2350" in the review.
import {
  Alert,
  Button,
  Card,
  Code,
  Group,
  List,
  Menu,
  Modal,
  SegmentedControl,
  Stack,
  Text,
  TextInput,
  Textarea,
} from '@mantine/core';
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { JsonObject } from '../../ep2350/config';
import type { DeviceState } from '../../ep2350/deviceState';
import type { PageStore } from '../../ep2350/pageStore';
import { blocksWriting, safeProfile, type EditorIssue } from '../../ep2350/presetCheck';
import {
  addRow,
  clearRouting,
  clearSlot,
  moveRow,
  parseObject,
  removeRow,
  replaceSlot,
  setPresetField,
  setRouting,
  setRowField,
  slotIndexes,
} from '../../ep2350/presetDoc';
import { createPresetEditor } from '../../ep2350/presetEditor';
import { effectLabel } from '../../ep2350/presetSliders';
import { FACTORY_NAMES, newCustomPreset, STARTERS } from '../../ep2350/presetStarters';
import type { PresetWrites } from '../../ep2350/presetWrites';
import { useValue } from '../../platform/useValue';
import { PresetRows } from './PresetRows';
import {
  CLASS_LABELS,
  issueGroupLabel,
  removedAnnouncement,
  rowIndexOf,
  slotIssueCounts,
  slotSummary,
} from './presetsModel';
import { CheckInCard, InterruptedAlert, KeptNote, ReviewDialog } from './PresetWriteCards';
import { RoutingCards } from './RoutingCards';

/**
 * The write records' alerts and the check-in, above the page's tabs: an unfinished or unchecked
 * write holds both tabs, so it is settled where either shows it. Follows the page's mic.
 */
export function PresetWriteAlerts({ s, writes }: { s: DeviceState; writes: PresetWrites }) {
  const w = useValue(writes.state);
  const v = s.volume;
  const pairingId = v?.identity.pairingId ?? null;
  const generation = w.pairing?.currentGeneration ?? v?.identity.generationId ?? null;

  useEffect(() => {
    void writes.setContext({ path: v?.path, pairingId, generation });
  }, [writes, v?.path, pairingId, generation]);

  const keptNote = w.keptNote;
  useEffect(() => {
    if (keptNote) void writes.keptShown();
  }, [writes, keptNote]);

  const pending = writes.pending;
  return (
    <>
      {writes.interrupted && <InterruptedAlert writes={writes} busy={w.busy} />}
      {w.stopped && (
        <Alert
          color="yellow"
          title="Resume Stopped"
          withCloseButton
          onClose={() => writes.dismissStopped()}
        >
          {w.stopped}
        </Alert>
      )}
      {w.error && (
        <Alert color="red" title="Nothing More Was Written">
          {w.error}
        </Alert>
      )}
      {w.written && (
        <Alert color="green" title="Written to the mic">
          Eject the mic to load the change, then say how it went.
        </Alert>
      )}
      {keptNote && !pending && (
        <Alert
          color="yellow"
          title="Edits Set Aside on the Mic"
          withCloseButton
          onClose={() => writes.dismissKeptNote()}
        >
          <KeptNote text={keptNote} />
        </Alert>
      )}
      {/* A mic that is not connected cannot be asked about: the card waits for it to return. */}
      {pending && v && <CheckInCard writes={writes} busy={w.busy} hasMic />}
    </>
  );
}

/** The Presets tab: the editor of the mic's four preset slots. */
export function PresetsSection({
  s,
  store,
  writes,
}: {
  s: DeviceState;
  store: PageStore;
  writes: PresetWrites;
}) {
  const v = s.volume;
  const pairingId = v?.identity.pairingId ?? null;
  // Text that is not a JSON object would be replaced whole by a write, so it is not edited.
  const unreadable =
    s.configUnreadable && (s.configText === undefined || parseObject(s.configText) === undefined);
  return (
    <Stack gap="sm" data-testid="presets">
      {v && unreadable && (
        <Text>
          The config on the mic cannot be read, so its presets cannot be edited. Save a copy or
          reset it first.
        </Text>
      )}
      {/* A config with faults is still edited here: the editor's own check decides the write. */}
      {v && !unreadable && (s.configText !== undefined || !v.hasConfig) && (
        <Editor
          key={`${pairingId ?? ''}\n${s.configText ?? ''}`}
          s={s}
          store={store}
          writes={writes}
          pairingId={pairingId}
        />
      )}
    </Stack>
  );
}

function Editor({
  s,
  store,
  writes,
  pairingId,
}: {
  s: DeviceState;
  store: PageStore;
  writes: PresetWrites;
  pairingId: string | null;
}) {
  const w = useValue(writes.state);
  const playsSample = s.slots.some((slot) => slot.sample !== undefined);
  // The section re-keys this component when the mic's text or pairing changes, so the editor is
  // made once per shown config.
  const [editor] = useState(() =>
    createPresetEditor({ micText: s.configText, pairingId, playsSample, store }),
  );
  useEffect(() => () => editor.dispose(), [editor]);
  const e = useValue(editor.state);
  useSyncExternalStore(editor.undo.subscribe, editor.undo.getSnapshot);
  const [slot, setSlot] = useState(0);
  const [announce, setAnnounce] = useState('');
  const [showJson, setShowJson] = useState(false);
  const [review, setReview] = useState(false);

  const profile = safeProfile(w.pairing?.firmwareBuild, w.pairing?.firmwareStatus);
  const index = slotIndexes(e.presets)[slot];
  const preset = index >= 0 ? e.doc.presets[index] : undefined;
  const counts = slotIssueCounts(e.presets, e.issues);
  const blocked = writes.writeBlockedReason;
  const invalid = blocksWriting(e.issues);
  const canReview = e.dirty && !invalid && !blocked && !w.busy;
  // Edits in conflict with the mic are chosen between inside the review, written or not.
  const canOpenReview = canReview || (e.draftConflicts.length > 0 && !w.busy);
  const apply = editor.undo.apply;

  const rowActions = preset && {
    setField: (rowId: string, key: string, value: unknown, coalesce?: string) =>
      apply((d) => setRowField(d, preset.id, rowId, key, value), coalesce),
    add(effect: string) {
      const rows = preset.rows;
      const last = rows[rows.length - 1];
      const beforeSample =
        last &&
        typeof last.fields.effect === 'string' &&
        last.fields.effect.toUpperCase() === 'SAMPLE';
      const at = beforeSample ? rows.length - 1 : rows.length;
      apply((d) => addRow(d, preset.id, { effect }, at).doc);
      setAnnounce(`${effectLabel(effect)} added at position ${at + 1}.`);
    },
    remove(rowId: string) {
      let removed: string[] = [];
      apply((d) => {
        const r = removeRow(d, preset.id, rowId);
        removed = r.removed;
        return r.doc;
      });
      setAnnounce(removedAnnouncement(removed));
    },
    move(rowId: string, to: number) {
      const clamped = Math.max(0, Math.min(to, preset.rows.length - 1));
      apply((d) => moveRow(d, preset.id, rowId, clamped));
      setAnnounce(`Moved to position ${clamped + 1}. Its modulation moved with it.`);
    },
  };

  return (
    <Stack gap="sm">
      <Alert color="gray" title="Some effects and settings are held back.">
        <Text size="sm">Some effects and settings are held back. {profile.reason}</Text>
        <Text size="sm">
          I only offer the effects and settings every source agrees on until this firmware is
          tested.
        </Text>
      </Alert>
      {e.restoredDraft && (
        <Alert color="blue">
          <Group justify="space-between">
            <Text size="sm">Your unsaved edits from last time are back.</Text>
            <Button size="xs" variant="default" onClick={() => editor.discard()}>
              Discard Them
            </Button>
          </Group>
        </Alert>
      )}
      {e.draftConflicts.length > 0 && (
        <Alert color="yellow">
          <Group justify="space-between">
            <Text size="sm">
              You have unsaved edits to slot {e.draftConflicts.map((p) => p + 1).join(', ')}, but
              the mic changed since. They are kept until you choose in Review Changes.
            </Text>
            <Button size="xs" variant="default" onClick={() => editor.discard()}>
              Discard My Edits
            </Button>
          </Group>
        </Alert>
      )}
      <Text size="xs" c="dimmed">
        Slot 1 is the second position on the orange button. The first is clean and cannot be edited.
      </Text>
      <Group gap="xs">
        {[0, 1, 2, 3].map((n) => (
          <Button
            key={n}
            data-testid={`preset-slot-${n}`}
            variant={n === slot ? 'filled' : 'default'}
            onClick={() => setSlot(n)}
            styles={{ label: { whiteSpace: 'normal' } }}
          >
            <Stack gap={0} align="flex-start">
              <Text size="sm" fw={600}>
                Slot {n + 1}
              </Text>
              <Text size="xs">{slotSummary(e.presets, n)}</Text>
              {counts[n].invalid + counts[n].harmful + counts[n].unverified > 0 && (
                <Text size="xs">
                  {[
                    counts[n].invalid && `${counts[n].invalid} ${CLASS_LABELS.invalid}`,
                    counts[n].harmful && `${counts[n].harmful} ${CLASS_LABELS.harmful}`,
                    counts[n].unverified && `${counts[n].unverified} ${CLASS_LABELS.unverified}`,
                  ]
                    .filter(Boolean)
                    .join(' · ')}
                </Text>
              )}
            </Stack>
          </Button>
        ))}
      </Group>
      <Group>
        <SegmentedControl
          aria-label={`Slot ${slot + 1} kind`}
          data={['Factory', 'Custom']}
          value={preset ? 'Custom' : 'Factory'}
          onChange={(kind) =>
            apply((d) =>
              kind === 'Custom' ? replaceSlot(d, slot, newCustomPreset(slot)) : clearSlot(d, slot),
            )
          }
        />
        <Menu>
          <Menu.Target>
            <Button variant="light">Load a Starter</Button>
          </Menu.Target>
          <Menu.Dropdown>
            {STARTERS.map((st) => (
              <Menu.Item
                key={st.id}
                onClick={() => {
                  apply((d) => replaceSlot(d, slot, st.preset as JsonObject));
                  setAnnounce(`${st.name} loaded into slot ${slot + 1}. Undo puts the slot back.`);
                }}
              >
                {st.name}
              </Menu.Item>
            ))}
          </Menu.Dropdown>
        </Menu>
      </Group>
      {!preset && (
        <Text size="sm">
          This slot plays the factory preset ({FACTORY_NAMES[slot]}). Switch to Custom to build your
          own.
        </Text>
      )}
      {preset && rowActions && (
        <>
          <TextInput
            label="Name"
            value={typeof preset.fields.name === 'string' ? preset.fields.name : ''}
            onChange={(ev) => {
              const value = ev.currentTarget.value;
              apply((d) => setPresetField(d, preset.id, 'name', value), `${preset.id}.name`);
            }}
          />
          <Textarea
            label="Comment"
            autosize
            value={typeof preset.fields.comment === 'string' ? preset.fields.comment : ''}
            onChange={(ev) => {
              const value = ev.currentTarget.value;
              apply(
                (d) => setPresetField(d, preset.id, 'comment', value === '' ? undefined : value),
                `${preset.id}.comment`,
              );
            }}
          />
          <PresetRows preset={preset} actions={rowActions} />
          <RoutingCards
            preset={preset}
            actions={{
              set: (kind, rowId, fields, coalesce) =>
                apply((d) => setRouting(d, preset.id, kind, rowId, fields), coalesce),
              clear: (kind) => apply((d) => clearRouting(d, preset.id, kind)),
            }}
          />
        </>
      )}
      <Text size="sm" role="status" aria-live="polite">
        {announce}
      </Text>
      <IssueList
        presets={e.presets}
        issues={e.issues}
        onGoTo={(path) => {
          const m = /^presets\[(\d+)\]/.exec(path);
          if (!m) return;
          const at = slotIndexes(e.presets).indexOf(Number(m[1]));
          if (at >= 0) setSlot(at);
          const row = rowIndexOf(path);
          if (row !== undefined)
            queueMicrotask(() =>
              document.querySelector<HTMLElement>(`[data-testid="preset-row-${row}"]`)?.focus(),
            );
        }}
      />
      <Card withBorder padding="xs">
        <Group justify="space-between">
          <Text size="sm">{e.dirty ? 'Changes not on the mic yet' : 'No changes'}</Text>
          <Group gap="xs">
            <Button
              size="xs"
              variant="default"
              disabled={!editor.undo.canUndo()}
              onClick={() => editor.undo.undo()}
            >
              Undo
            </Button>
            <Button
              size="xs"
              variant="default"
              disabled={!editor.undo.canRedo()}
              onClick={() => editor.undo.redo()}
            >
              Redo
            </Button>
            <Button
              size="xs"
              variant="default"
              disabled={!e.dirty}
              onClick={() => editor.discard()}
            >
              Discard
            </Button>
            <Button size="xs" variant="default" onClick={() => setShowJson(true)}>
              View JSON
            </Button>
            <Button size="xs" disabled={!canOpenReview} onClick={() => setReview(true)}>
              Review and Write
            </Button>
          </Group>
        </Group>
        <Text size="xs" c="dimmed">
          {blocked ??
            (invalid
              ? 'Fix the issues marked "Cannot be written" first.'
              : 'Check every change before anything is written.')}
        </Text>
      </Card>
      <Modal
        opened={showJson}
        onClose={() => setShowJson(false)}
        title="config.json as It Would Be Written"
        size="lg"
      >
        <Stack>
          <Code block data-testid="proposed-json">
            {e.proposedText}
          </Code>
          <Button
            variant="default"
            onClick={() =>
              void navigator.clipboard?.writeText(e.proposedText).catch(() => undefined)
            }
          >
            Copy JSON
          </Button>
        </Stack>
      </Modal>
      {review && (
        <ReviewDialog
          key={e.proposedText}
          s={s}
          writes={writes}
          proposedText={e.proposedText}
          issues={e.issues}
          conflicts={e.draftConflicts.length > 0 ? editor.conflicts() : []}
          onResolve={(choices) => editor.resolveConflicts(choices)}
          onClose={() => setReview(false)}
        />
      )}
    </Stack>
  );
}

function IssueList({
  presets,
  issues,
  onGoTo,
}: {
  presets: unknown[];
  issues: EditorIssue[];
  onGoTo: (path: string) => void;
}) {
  if (issues.length === 0) return null;
  const groups = new Map<string, typeof issues>();
  for (const i of issues) {
    const label = `${issueGroupLabel(presets, i.path)} · ${CLASS_LABELS[i.class]}`;
    groups.set(label, [...(groups.get(label) ?? []), i]);
  }
  return (
    <Stack gap={4}>
      {[...groups].map(([label, list]) => (
        <div key={label}>
          <Group gap="xs">
            <Text size="sm" fw={600}>
              {label}
            </Text>
            {rowIndexOf(list[0].path) !== undefined && (
              <Button size="compact-xs" variant="subtle" onClick={() => onGoTo(list[0].path)}>
                Go To
              </Button>
            )}
          </Group>
          <List size="sm">
            {list.map((i) => (
              <List.Item key={i.key}>{i.message}</List.Item>
            ))}
          </List>
        </div>
      ))}
    </Stack>
  );
}
