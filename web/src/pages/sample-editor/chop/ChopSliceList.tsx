// The keep policy, the list of slices to keep and the selected slice's name.
import { Button, Checkbox, Group, Stack, Switch, Text, TextInput } from '@mantine/core';
import {
  isTrimmed,
  resetToAutomatic,
  resetTrim,
  splitSlice,
} from '../../../sampleEditor/chop/sliceModel';
import { sliceLabel } from '../../../sampleEditor/chop/sliceNames';
import type { ChopWindowModel } from './useChopWindow';

export function ChopSliceList({ chop }: { chop: ChopWindowModel }) {
  const {
    destination,
    rate,
    editor,
    setEditor,
    sources,
    slices,
    policy,
    setPolicy,
    setChoices,
    kept,
    names,
    setNames,
    drumLabels,
    labelOf,
    selected,
    loop,
    setLoop,
    playing,
    apply,
    stop,
    play,
    selectSlice,
    selectedSlice,
    selectedNumber,
  } = chop;
  return (
    <>
      <Group gap="xs">
        <Button
          size="compact-xs"
          variant="default"
          disabled={!editor.edited}
          onClick={() => {
            setEditor(resetToAutomatic(editor));
            setChoices(new Map());
          }}
        >
          Reset to Automatic
        </Button>
        {isTrimmed(editor) && (
          <Button size="compact-xs" variant="default" onClick={() => setEditor(resetTrim(editor))}>
            Reset Trim
          </Button>
        )}
        <Button
          size="compact-xs"
          variant="default"
          disabled={!selectedSlice}
          onClick={() => selectedSlice && apply(splitSlice(editor, sources, selectedSlice))}
        >
          Split Slice
        </Button>
        <Button
          size="compact-xs"
          variant={policy === 'strongest' ? 'filled' : 'default'}
          onClick={() => {
            setPolicy('strongest');
            setChoices(new Map());
          }}
        >
          Keep Strongest {destination.cap}
        </Button>
        <Button
          size="compact-xs"
          variant={policy === 'all' ? 'filled' : 'default'}
          onClick={() => {
            setPolicy('all');
            setChoices(new Map());
          }}
        >
          Keep All
        </Button>
        <Switch
          size="xs"
          label="Loop"
          checked={loop}
          onChange={(e) => {
            const on = e.currentTarget.checked;
            setLoop(on);
            if (playing !== null) void play(playing, on);
          }}
        />
      </Group>

      <Stack gap={2} data-testid="chop-slices" mah={180} style={{ overflowY: 'auto' }}>
        {slices.map((s, i) => (
          <Group
            key={s.key}
            gap="xs"
            wrap="nowrap"
            data-slice={i + 1}
            bg={i === selected ? 'var(--mantine-color-default-hover)' : undefined}
            onClick={() => selectSlice(i)}
          >
            <Checkbox
              size="xs"
              aria-label={`Keep Slice ${i + 1}`}
              checked={kept[i]}
              onChange={(e) => {
                const on = e.currentTarget.checked;
                setChoices((c) => new Map(c).set(s.start, on));
              }}
            />
            <Button
              size="compact-xs"
              variant="subtle"
              aria-label={`Play Slice ${i + 1}`}
              onClick={() => (playing === i ? stop() : void play(i))}
            >
              {playing === i ? 'Stop' : 'Play'}
            </Button>
            <Text size="xs" w={60}>
              Slice {i + 1}
            </Text>
            <Text size="xs" c="dimmed" w={70}>
              {((s.end - s.start) / rate).toFixed(2)} s
            </Text>
            <Text size="xs">{labelOf(s.key) ?? ''}</Text>
          </Group>
        ))}
      </Stack>
      {selectedSlice && (
        <TextInput
          size="xs"
          label={`Name for Slice ${selectedNumber}`}
          maxLength={64}
          value={names.get(selectedSlice.key) ?? drumLabels.get(selectedSlice.key) ?? ''}
          onChange={(e) => {
            const v = sliceLabel(e.currentTarget.value);
            const key = selectedSlice.key;
            setNames((m) => new Map(m).set(key, v));
          }}
        />
      )}
    </>
  );
}
