// The list's bulk tools (Fade Out All, Trim Silence All) with an Undo that works only while it
// is the latest step.
import { Button, Group, NumberInput, Paper, Select, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useState } from 'react';
import {
  FADE_CURVES,
  FADE_DEFAULT_MS,
  fadeButtonLabel,
  fadeOutSummary,
  parseFadeLength,
  planFadeOutAll,
  planTrimSilenceAll,
  trimSummary,
} from '../../sampleEditor/bulkEdits';
import type { EditorAction } from '../../sampleEditor/actions';
import type { EditorStore } from '../../sampleEditor/editorStore';
import type { HistoryEntry } from '../../sampleEditor/history';
import { useMultisample } from '../../sampleEditor/MultisampleContext';

function undoToast(
  store: EditorStore,
  entry: HistoryEntry | undefined,
  title: string,
  message: string,
  what: string,
) {
  const id = notifications.show({
    title,
    message: (
      <Group justify="space-between" wrap="nowrap">
        <Text size="sm">{message}</Text>
        {entry && (
          <Button
            size="compact-xs"
            variant="subtle"
            onClick={() => {
              notifications.hide(id);
              if (!store.undoIfLatest(entry))
                notifications.show({
                  title: 'Nothing to Undo',
                  message: `The editor has changed since, so the ${what} can no longer be undone here.`,
                });
            }}
          >
            Undo
          </Button>
        )}
      </Group>
    ),
  });
}

export function BulkTools() {
  const { state, store } = useMultisample();
  const files = state.multisampleFiles;
  const [text, setText] = useState(String(FADE_DEFAULT_MS));
  const [curve, setCurve] = useState<string>('linear');
  const parsed = parseFadeLength(text);
  const withAudio = files.filter((f) => f.isLoaded && f.audioBuffer).length;
  if (files.length === 0) return null;
  const inKit = state.mode === 'kit';

  /** Runs a bulk edit: one history step with an Undo, or a note that nothing changed. */
  const bulk = async (
    what: 'fade' | 'trim',
    failure: string,
    plan: () => Promise<{
      action: EditorAction | null;
      summary: { title: string; message: string };
    }>,
  ) => {
    try {
      const { action, summary } = await plan();
      if (!action) {
        notifications.show(summary);
        return;
      }
      const before = store.get().history.past.at(-1);
      store.dispatch(action);
      const after = store.get().history.past.at(-1);
      undoToast(store, after !== before ? after : undefined, summary.title, summary.message, what);
    } catch {
      notifications.show({
        title: failure,
        message: 'Nothing was changed. Try again.',
        color: 'red',
      });
    }
  };

  const fadeAll = () => {
    if (!('ms' in parsed)) return;
    const ms = parsed.ms;
    void bulk('fade', "Couldn't Fade Out", async () => {
      const p = planFadeOutAll(files, ms, curve, inKit);
      return {
        action: p.changes.length > 0 ? { type: 'FADE_OUT_FILES', changes: p.changes } : null,
        summary: fadeOutSummary(p, ms),
      };
    });
  };

  const trimAll = () =>
    bulk('trim', "Couldn't Trim Silence", async () => {
      const p = await planTrimSilenceAll(files, (e) => ({
        loopPlayed: !inKit && e.loopStart >= 0 && e.loopEnd > e.loopStart,
        inKit,
      }));
      return {
        action: p.changes.length > 0 ? { type: 'TRIM_SILENCE_FILES', changes: p.changes } : null,
        summary: trimSummary(p),
      };
    });

  return (
    <Paper withBorder p="xs" aria-label="Bulk edits" component="section">
      <Group align="flex-end" gap="xs">
        <NumberInput
          size="xs"
          w={110}
          label="Length (ms)"
          value={text}
          onChange={(v) => setText(String(v))}
          error={'error' in parsed ? parsed.error : undefined}
          allowDecimal={false}
        />
        {text !== String(FADE_DEFAULT_MS) && (
          <Button
            size="compact-xs"
            variant="subtle"
            onClick={() => setText(String(FADE_DEFAULT_MS))}
          >
            Reset to {FADE_DEFAULT_MS} ms
          </Button>
        )}
        <Select
          size="xs"
          w={140}
          label="Fade Curve"
          data={FADE_CURVES.map((c) => ({ ...c }))}
          value={curve}
          allowDeselect={false}
          onChange={(v) => v && setCurve(v)}
        />
        <Button
          size="compact-sm"
          disabled={withAudio === 0 || !('ms' in parsed)}
          title={withAudio === 0 ? 'Load a sample first.' : undefined}
          onClick={fadeAll}
        >
          {fadeButtonLabel(withAudio, 'ms' in parsed ? parsed.ms : FADE_DEFAULT_MS)}
        </Button>
        <Button
          size="compact-sm"
          variant="default"
          disabled={withAudio === 0}
          onClick={() => void trimAll()}
        >
          Trim Silence All
        </Button>
      </Group>
    </Paper>
  );
}
