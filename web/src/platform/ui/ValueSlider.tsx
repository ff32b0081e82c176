// A labelled slider on a 0..1 position with its value as text, end labels, a bipolar look for
// ranges around 0, typed entry, and notice of when a drag starts and ends.
import { Group, Slider, Stack, Text } from '@mantine/core';
import { useState } from 'react';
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
  onChange: (position: number) => void;
  onDragStart?: () => void;
  onDragEnd?: (position: number) => void;
}

export function ValueSlider(p: ValueSliderProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const commitTyped = (typed: string) => {
    const pos = p.parse?.(typed) ?? null;
    if (pos !== null) p.onChange(Math.min(1, Math.max(0, pos)));
  };
  return (
    <Stack gap={4}>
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
          p.onChange(v);
        }}
        onChangeEnd={(v) => {
          setDragging(false);
          p.onDragEnd?.(v);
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
