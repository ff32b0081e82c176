// A labelled slider on a 0..1 position with its value as text, end labels, a bipolar look for
// ranges around 0 (resting at the middle when dragged near it), typed entry, keys and the wheel
// in its own steps, Ctrl- or Cmd-click to reset, and notice of when a drag starts and ends.
import { Group, Slider, Stack, Text } from '@mantine/core';
import { useRef, useState } from 'react';
import { sliderKey, sliderWheel, snapToMiddle } from './sliderModel';
import { ValueField } from './ValueField';

export interface ValueSliderProps {
  label: string;
  /** Position 0..1. */
  position: number;
  valueText: string;
  minLabel?: string;
  maxLabel?: string;
  /** Draws the fill from the middle, for ranges around 0. */
  bipolar?: boolean;
  /** Parses typed text into a position, or null when it is not a value. */
  parse?: (text: string) => number | null;
  disabled?: boolean;
  /** The slider's own step (0..1 units); keys move to its next multiple. */
  step?: number;
  /** Where Ctrl- or Cmd-click puts it back. */
  defaultPosition?: number;
  onChange: (position: number) => void;
  onDragStart?: () => void;
  onDragEnd?: (position: number) => void;
}

export function ValueSlider(p: ValueSliderProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const shift = useRef(false);
  const focused = useRef(false);
  const commit = (v: number) => {
    p.onChange(v);
    p.onDragEnd?.(v);
  };
  const commitTyped = (typed: string) => {
    const pos = p.parse?.(typed) ?? null;
    if (pos !== null) p.onChange(Math.min(1, Math.max(0, pos)));
  };
  return (
    <Stack
      gap={4}
      onPointerDownCapture={(e) => {
        shift.current = e.shiftKey;
        if ((e.ctrlKey || e.metaKey) && p.defaultPosition !== undefined && !p.disabled) {
          e.preventDefault();
          e.stopPropagation();
          commit(p.defaultPosition);
        }
      }}
      onKeyDownCapture={(e) => {
        if (p.disabled || editing !== null) return;
        const next = sliderKey(p.position, e.key, e.shiftKey, p.step);
        if (next === null) return;
        // The slider's own key steps are a thousandth; these are the control's.
        e.preventDefault();
        e.stopPropagation();
        commit(next);
      }}
      onFocusCapture={() => (focused.current = true)}
      onBlurCapture={() => (focused.current = false)}
      onWheel={(e) => {
        if (p.disabled || !focused.current) return;
        commit(sliderWheel(p.position, e.deltaY, e.shiftKey));
      }}
    >
      <Group justify="space-between">
        <Text size="sm" fw={500}>
          {p.label}
        </Text>
        <ValueField
          label={p.label}
          text={p.valueText}
          editing={editing}
          setEditing={setEditing}
          onCommit={commitTyped}
          canEdit={!!p.parse && !p.disabled}
          size="sm"
          width={96}
        />
      </Group>
      <Slider
        aria-label={p.label}
        thumbLabel={p.label}
        min={0}
        max={1}
        step={0.001}
        value={p.position}
        disabled={p.disabled}
        label={null}
        styles={
          p.bipolar
            ? {
                bar: {
                  left: `${Math.min(p.position, 0.5) * 100}%`,
                  width: `${Math.abs(p.position - 0.5) * 100}%`,
                },
              }
            : undefined
        }
        onChange={(v) => {
          if (!dragging) {
            setDragging(true);
            p.onDragStart?.();
          }
          p.onChange(snapToMiddle(v, !!p.bipolar, shift.current));
        }}
        onChangeEnd={(v) => {
          setDragging(false);
          p.onDragEnd?.(snapToMiddle(v, !!p.bipolar, shift.current));
        }}
      />
      {(p.minLabel || p.maxLabel) && (
        <Group justify="space-between">
          <Text size="xs" c="dimmed">
            {p.minLabel}
          </Text>
          <Text size="xs" c="dimmed">
            {p.maxLabel}
          </Text>
        </Group>
      )}
    </Stack>
  );
}
