// A labelled slider on a 0..1 position with its value as text, end labels, a bipolar look for
// ranges around 0 (resting at the middle when dragged near it), typed entry, keys and the wheel
// in its own steps, Ctrl- or Cmd-click to reset, and notice of when a drag starts and ends.
import { Group, Slider, Stack, Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { SliderTouch, sliderKey, sliderWheel, snapToMiddle, TOUCH_HOLD_MS } from './sliderModel';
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
  const touch = useRef<SliderTouch | null>(null);
  const hold = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(hold.current), []);
  const endTouch = (cancelled: boolean) => {
    clearTimeout(hold.current);
    const t = touch.current;
    touch.current = null;
    if (!t || t.phase !== 'dragging') return;
    // A cancelled drag puts the value back.
    if (cancelled) commit(t.from);
    else p.onDragEnd?.(p.position);
  };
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
      <div
        style={{ touchAction: 'pan-y' }}
        // Touches are scroll-safe: the slider's own handling never sees them, and a touch only
        // moves the value once it goes sideways or stays.
        onTouchStartCapture={(e) => {
          if (p.disabled || e.touches.length !== 1) return;
          e.stopPropagation();
          const f = e.touches[0];
          const width = e.currentTarget.getBoundingClientRect().width;
          touch.current = new SliderTouch(f.clientX, f.clientY, p.position, width);
          clearTimeout(hold.current);
          hold.current = setTimeout(() => {
            if (touch.current?.phase !== 'waiting') return;
            touch.current.hold();
            p.onDragStart?.();
          }, TOUCH_HOLD_MS);
        }}
        onTouchMove={(e) => {
          const t = touch.current;
          const f = e.touches[0];
          if (!t || !f) return;
          const was = t.phase;
          const v = t.move(f.clientX, f.clientY);
          if (was === 'waiting' && t.phase === 'dragging') p.onDragStart?.();
          if (t.phase === 'scrolling') clearTimeout(hold.current);
          if (v !== null) p.onChange(snapToMiddle(v, !!p.bipolar, false));
        }}
        onTouchEnd={() => endTouch(false)}
        onTouchCancel={() => endTouch(true)}
      >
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
      </div>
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
