// The working copy's scenes as a grid of pattern cells: a pattern is dragged to another scene or
// group, copied and pasted, or removed, and whole scenes are duplicated or deleted. Every change
// goes through the editor, so it is undone, counted, kept in the draft and saved like a note edit.
import { Box, Button, Group, Menu, Stack, Table, Text } from '@mantine/core';
import {
  GROUP_IDS,
  SCENE_GROUP_KEYS,
  type GroupId,
  type SceneRecord,
} from '../../../projects/codec/types';
import { sceneLabel } from '../../../projects/drafts/savedArchive';
import type { ProjectEditorAction, ProjectEditorState } from '../../../projects/model/editor';
import { groupName } from '../../../projects/model/pads';
import { patternName } from '../../../projects/model/time';
import { editableSceneRows } from '../../../projects/viewer/viewModel';

const MAX_SCENES = 99;
const shownPattern = (group: GroupId, n: number) => patternName(group, n).toUpperCase();

export function SceneEditor({
  editor,
  dispatch,
}: {
  editor: ProjectEditorState;
  dispatch: (action: ProjectEditorAction) => void;
}) {
  const project = editor.project;
  if (!project || project.scenes.length === 0) return null;
  const rows = project.scenes.slice(0, editableSceneRows(project));
  const { clipboard } = editor;

  return (
    <Stack gap={4} data-testid="scene-editor">
      <Group gap="xs">
        <Text size="sm" fw={600}>
          Scenes
        </Text>
        {clipboard && (
          <Text size="xs" c="dimmed" data-testid="scene-clipboard">
            {`Copied ${shownPattern(clipboard.sourceGroupId, clipboard.patternVariant)}`}
          </Text>
        )}
      </Group>
      <Table withTableBorder withColumnBorders verticalSpacing={2} horizontalSpacing={4}>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Scene</Table.Th>
            {GROUP_IDS.map((g) => (
              <Table.Th key={g}>{groupName(g)}</Table.Th>
            ))}
            <Table.Th />
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((scene, i) => (
            <Table.Tr key={i} data-testid="scene-row" data-scene={sceneLabel(i)}>
              <Table.Td>
                <Text size="xs" fw={700}>
                  {sceneLabel(i)}
                </Text>
              </Table.Td>
              {GROUP_IDS.map((g) => (
                <Table.Td key={g} p={0}>
                  <SceneCell
                    scene={scene}
                    sceneIndex={i}
                    group={g}
                    editor={editor}
                    dispatch={dispatch}
                  />
                </Table.Td>
              ))}
              <Table.Td>
                <Group gap={2} wrap="nowrap">
                  <Button
                    size="compact-xs"
                    variant="subtle"
                    aria-label={`Duplicate ${sceneLabel(i)}`}
                    disabled={project.scenes.length >= MAX_SCENES}
                    onClick={() => dispatch({ type: 'DUPLICATE_SCENE', sceneIndex: i })}
                  >
                    Duplicate
                  </Button>
                  <Button
                    size="compact-xs"
                    variant="subtle"
                    color="red"
                    aria-label={`Delete ${sceneLabel(i)}`}
                    disabled={project.scenes.length <= 1}
                    onClick={() => dispatch({ type: 'DELETE_SCENE', sceneIndex: i })}
                  >
                    Delete
                  </Button>
                </Group>
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Stack>
  );
}

function SceneCell({
  scene,
  sceneIndex,
  group,
  editor,
  dispatch,
}: {
  scene: SceneRecord;
  sceneIndex: number;
  group: GroupId;
  editor: ProjectEditorState;
  dispatch: (action: ProjectEditorAction) => void;
}) {
  const n = scene[SCENE_GROUP_KEYS[group]];
  const { drag, clipboard } = editor;
  const target =
    drag.isDragging && drag.targetSceneIndex === sceneIndex && drag.targetGroupId === group;
  const name = n > 0 ? shownPattern(group, n) : null;
  const where = `${sceneLabel(sceneIndex)} ${groupName(group)}`;

  return (
    <Box
      data-testid="scene-cell"
      data-cell={`${sceneIndex}:${group}`}
      data-pattern={name ?? ''}
      draggable={n > 0}
      onDragStart={(e) => {
        e.dataTransfer?.setData('text/plain', name ?? '');
        dispatch({ type: 'DRAG_START', sceneIndex, groupId: group, patternVariant: n });
      }}
      onDragOver={(e) => {
        if (!drag.isDragging) return;
        e.preventDefault();
        if (!target) dispatch({ type: 'DRAG_OVER', sceneIndex, groupId: group });
      }}
      onDrop={(e) => {
        e.preventDefault();
        dispatch({ type: 'DROP_PATTERN', sceneIndex, groupId: group });
      }}
      onDragEnd={() => dispatch({ type: 'DRAG_END' })}
      style={{
        outline: target ? '2px dashed var(--mantine-primary-color-filled)' : undefined,
        cursor: n > 0 ? 'grab' : undefined,
      }}
    >
      <Menu position="bottom-start" withinPortal>
        <Menu.Target>
          <Button
            size="compact-xs"
            variant={n > 0 ? 'light' : 'subtle'}
            fullWidth
            aria-label={name ? `${where}: ${name}` : `${where}: empty`}
          >
            {name ?? '—'}
          </Button>
        </Menu.Target>
        <Menu.Dropdown>
          <Menu.Item
            disabled={n === 0}
            onClick={() =>
              dispatch({ type: 'COPY_PATTERN', sceneIndex, groupId: group, patternVariant: n })
            }
          >
            Copy Pattern
          </Menu.Item>
          <Menu.Item
            disabled={!clipboard}
            onClick={() => dispatch({ type: 'PASTE_PATTERN', sceneIndex, groupId: group })}
          >
            Paste Pattern
          </Menu.Item>
          <Menu.Item
            disabled={n === 0}
            color="red"
            onClick={() => dispatch({ type: 'DELETE_PATTERN', sceneIndex, groupId: group })}
          >
            Remove Pattern
          </Menu.Item>
        </Menu.Dropdown>
      </Menu>
    </Box>
  );
}
