// The File Manager's selection bar.
import { Button, Group, Text } from '@mantine/core';
import { FileManagerController } from '../../deviceTools/fileManager/fileManagerController';
import { SELECT_MODE_HINT, selectionSummary } from '../../deviceTools/fileManager/selection';
import { undoHelp } from '../../deviceTools/fileManager/undoStack';
import { SampleToolButtons, type ToolDialog } from './SampleTools';
import type { FileManagerSnapshot } from '../../deviceTools/fileManager/fileManagerController';
import type { SlotOperationsState } from '../../deviceTools/fileManager/slotOperationModel';

/** Select mode, the selection's summary and actions, Undo, and the sample tools' buttons. */
export function SelectionBar({
  fm,
  snapshot,
  opsState,
  setMovingTo,
  setBatchRenaming,
  deleteSelected,
  setToolDialog,
}: {
  fm: FileManagerController;
  snapshot: FileManagerSnapshot;
  opsState: SlotOperationsState;
  setMovingTo(slots: number[]): void;
  setBatchRenaming(on: boolean): void;
  deleteSelected: { current: () => void };
  setToolDialog(d: ToolDialog): void;
}) {
  const { slots } = snapshot;
  return (
    <Group gap="xs" data-testid="fm-selection-bar" data-tour="file-manager.select">
      <Button
        size="xs"
        variant={snapshot.selectMode ? 'filled' : 'default'}
        onClick={() => fm.setSelectMode(!snapshot.selectMode)}
      >
        {snapshot.selectMode ? 'Done' : 'Select'}
      </Button>
      {snapshot.selected.size > 0 && (
        <>
          <Text size="sm" data-testid="fm-selection-summary">
            {selectionSummary(snapshot.selected, slots)}
          </Text>
          <Button size="xs" variant="subtle" onClick={() => fm.selectAllOnDevice()}>
            Select All
          </Button>
          <Button size="xs" variant="subtle" onClick={() => fm.select(null)}>
            Clear
          </Button>
          <Group gap="xs" data-tour="file-manager.context-menu">
            <Button
              size="xs"
              variant="default"
              disabled={opsState.busy}
              onClick={() => setMovingTo([...snapshot.selected].sort((a, b) => a - b))}
            >
              Move To Slot...
            </Button>
            {snapshot.selected.size > 1 && (
              <Button
                size="xs"
                variant="default"
                disabled={opsState.busy}
                onClick={() => setBatchRenaming(true)}
              >
                Rename...
              </Button>
            )}
            <Button
              size="xs"
              color="red"
              variant="light"
              data-testid="fm-delete-selected"
              disabled={opsState.busy}
              onClick={() => deleteSelected.current()}
            >
              Delete
            </Button>
          </Group>
        </>
      )}
      {opsState.undoCount > 0 && (
        <Button
          size="xs"
          variant="subtle"
          data-testid="fm-undo"
          disabled={opsState.busy}
          title={undoHelp(opsState.undoCount)}
          onClick={() => void fm.ops.undo()}
        >
          {opsState.undoCount > 1 ? `Undo (${opsState.undoCount})` : 'Undo'}
        </Button>
      )}
      {snapshot.selected.size === 0 && (
        <Button size="xs" variant="subtle" onClick={() => fm.selectAllOnDevice()}>
          Select All on Device
        </Button>
      )}
      <SampleToolButtons fm={fm} selected={snapshot.selected} open={setToolDialog} />
      {snapshot.selectMode && snapshot.selected.size === 0 && (
        <Text size="sm" c="dimmed">
          {SELECT_MODE_HINT}
        </Text>
      )}
    </Group>
  );
}
