// Zoom and audition buttons, the handle menu and the selected handle's nudges.
import { Button, Group, NumberInput, Slider, Text } from '@mantine/core';
import { deleteHandle } from '../../../sampleEditor/chop/sliceModel';
import { SMALLEST_VIEW, NUDGES_MS } from './chopWindowModel';
import type { ChopWindowModel } from './useChopWindow';

export function ChopHandleTools({ chop }: { chop: ChopWindowModel }) {
  const {
    rate,
    length,
    editor,
    setEditor,
    sources,
    setFocusHandle,
    focusOn,
    refusal,
    menuFor,
    setMenuFor,
    view,
    setView,
    play,
    zoom,
    sliceNumberOf,
    nameOf,
    moveHandle,
    selectedHandle,
  } = chop;
  return (
    <>
      <Group gap="xs">
        <Button
          size="compact-xs"
          variant="default"
          disabled={view.span <= SMALLEST_VIEW}
          onClick={() => zoom(2)}
        >
          Zoom In
        </Button>
        <Button
          size="compact-xs"
          variant="default"
          disabled={view.span >= length}
          onClick={() => zoom(0.5)}
        >
          Zoom Out
        </Button>
        <Button
          size="compact-xs"
          variant="default"
          disabled={view.span >= length}
          onClick={() => setView({ start: 0, span: length })}
        >
          Fit Whole Sample
        </Button>
        {view.span < length && (
          <Slider
            aria-label="Scroll Waveform"
            style={{ flex: 1 }}
            min={0}
            max={length - view.span}
            step={Math.max(1, Math.round(view.span / 20))}
            value={view.start}
            onChange={(v) => setView((w) => ({ ...w, start: v }))}
          />
        )}
      </Group>
      {menuFor && (
        <Group gap={4} role="menu" aria-label={nameOf(menuFor)}>
          <Button
            role="menuitem"
            size="compact-xs"
            variant="default"
            onClick={() => {
              const n = sliceNumberOf(menuFor);
              setMenuFor(null);
              void play(Math.max(0, n - 1));
            }}
          >
            Play Slice {Math.max(1, sliceNumberOf(menuFor))}
          </Button>
          <Button
            role="menuitem"
            size="compact-xs"
            variant="default"
            onClick={() => {
              const r = deleteHandle(editor, sources, menuFor);
              setEditor(r.state);
              setMenuFor(null);
              focusOn(r.focus ?? null);
            }}
          >
            {menuFor.startsWith('trim-') ? `Reset ${nameOf(menuFor)}` : 'Delete Marker'}
          </Button>
          <Button size="compact-xs" variant="subtle" onClick={() => setMenuFor(null)}>
            Close
          </Button>
        </Group>
      )}
      {selectedHandle && (
        <Group gap={4} align="flex-end" data-testid="chop-nudge">
          {NUDGES_MS.map((ms) => (
            <Button
              key={ms}
              size="compact-xs"
              variant="default"
              aria-label={`Nudge ${nameOf(selectedHandle.id)} ${Math.abs(ms)} ms ${ms < 0 ? 'earlier' : 'later'}`}
              onClick={() =>
                setFocusHandle(
                  moveHandle(
                    selectedHandle.id,
                    selectedHandle.frame + Math.round((ms / 1000) * rate),
                  ),
                )
              }
            >
              {ms > 0 ? `+${ms}` : ms}
            </Button>
          ))}
          <NumberInput
            size="xs"
            w={110}
            label="Position (s)"
            decimalScale={3}
            fixedDecimalScale
            step={0.001}
            min={0}
            value={selectedHandle.frame / rate}
            onChange={(v) =>
              typeof v === 'number' &&
              setFocusHandle(moveHandle(selectedHandle.id, Math.round(v * rate)))
            }
          />
        </Group>
      )}
      {refusal && (
        <Text size="xs" c="red">
          {refusal}
        </Text>
      )}
    </>
  );
}
