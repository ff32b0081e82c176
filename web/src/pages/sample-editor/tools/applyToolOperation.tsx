// One Sample Tools operation on an entry of the document, recorded as one undoable step with a
// toast that can undo it.
import { Button, Group, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { bufferFromAsset, noteName } from '../../../audio';
import type { EditorStore } from '../../../sampleEditor/editorStore';
import { entryAt } from '../../../sampleEditor/notePlayback';
import { runOperation, type OperationParams } from '../../../sampleEditor/toolOperations';
import type { RunnableId } from './sampleToolsModel';

/** Runs one operation on an entry and records it as one step of the document. */
export async function applyToolOperation(
  store: EditorStore,
  index: number,
  id: RunnableId,
  markers: { inPoint: number; outPoint: number },
  params: OperationParams = {},
): Promise<boolean> {
  const doc = store.get().doc;
  const entry = entryAt(doc, index);
  if (!entry || !entry.audioBuffer) {
    notifications.show({ title: 'Sample Tools', message: 'Load a sample first.', color: 'red' });
    return false;
  }
  const hasLoop = entry.loopStart >= 0 && entry.loopEnd > entry.loopStart;
  const result = await runOperation(
    id,
    {
      entry,
      ...markers,
      loopPlayed: doc.mode !== 'kit' && (doc.mode === 'loop' || hasLoop),
      inKit: doc.mode === 'kit',
      naming: (n) => noteName(n, doc.midiNoteMapping),
    },
    params,
  );
  if (result.ok === 'unchanged') return false;
  if (result.ok === false) {
    notifications.show({
      title: result.title,
      message: result.message,
      color: result.colour ?? 'red',
    });
    return false;
  }
  const updates = { ...result.updates };
  if (result.audio) updates.audioBuffer = bufferFromAsset(result.audio);
  const actions = [
    { type: 'UPDATE_FILE' as const, index, updates, undoLabel: result.historyLabel },
    ...(result.rootNote !== undefined && doc.mode === 'pitched'
      ? [{ type: 'SET_ROOT_NOTE' as const, value: result.rootNote }]
      : []),
  ];
  if (actions.length === 1) store.dispatch(actions[0]);
  else store.dispatchBatch(actions, result.historyLabel);
  const entryAfter = store.get().history.past.at(-1);
  const id2 = notifications.show({
    title: result.toast.title,
    color: result.toast.colour,
    message: (
      <Group justify="space-between">
        <Text size="sm">{result.toast.message ?? ''}</Text>
        <Button
          size="compact-xs"
          variant="subtle"
          onClick={() => {
            notifications.hide(id2);
            store.undoIfLatest(entryAfter);
          }}
        >
          Undo
        </Button>
      </Group>
    ),
  });
  return true;
}
