// A rotary knob for one sound parameter: dragged up or right, stepped with the keys and the
// wheel, reset with Ctrl- or Cmd-click, typed into a value field.
import { Button, Paper, Stack, Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import {
  defaultValue,
  dragValue,
  keyValue,
  knobAngle,
  knobKey,
  quantise,
  wheelValue,
  type KnobRange,
} from './knobModel';
import { ValueField } from './ValueField';
import { DoubleTapDetector } from './waveformModel';

/** A touch held this long without moving opens the knob's menu. */
export const KNOB_LONG_PRESS_MS = 500;
const LONG_PRESS_SLOP_PX = 10;
const KNOB_DOUBLE_TAP_MS = 300;
const KNOB_DOUBLE_TAP_PX = 24;
const FLASH_MS = 600;

export interface ParameterKnobProps extends KnobRange {
  label: string;
  value: number;
  defaultValue?: number;
  size?: 'small' | 'medium' | 'large';
  format?: (v: number) => string;
  parse?: (text: string) => number | null;
  onChange: (v: number) => void;
  onChangeEnd?: (v: number) => void;
  disabled?: boolean;
}

const SIZES = { small: 40, medium: 56, large: 72 } as const;

export function ParameterKnob(p: ParameterKnobProps) {
  const range: KnobRange = {
    min: p.min,
    max: p.max,
    step: p.step,
    bipolar: p.bipolar,
    center: p.center,
  };
  const [editing, setEditing] = useState<string | null>(null);
  const drag = useRef<{
    from: number;
    y: number;
    x: number;
    touch: boolean;
    fine: boolean;
    moved: boolean;
    last: number;
  } | null>(null);
  const [menu, setMenu] = useState(false);
  const [flash, setFlash] = useState(false);
  const longPress = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const taps = useRef(new DoubleTapDetector(KNOB_DOUBLE_TAP_MS, KNOB_DOUBLE_TAP_PX));
  useEffect(
    () => () => {
      clearTimeout(longPress.current);
      clearTimeout(flashTimer.current);
    },
    [],
  );
  const px = SIZES[p.size ?? 'medium'];
  const text = (p.format ?? String)(p.value);
  const reset = () => {
    const v = defaultValue(range, p.defaultValue);
    p.onChange(v);
    p.onChangeEnd?.(v);
  };
  const commit = (v: number) => {
    p.onChange(v);
    p.onChangeEnd?.(v);
  };
  const commitTyped = (typed: string) => {
    const parse =
      p.parse ?? ((t: string) => (t.trim() && Number.isFinite(Number(t)) ? Number(t) : null));
    const parsed = parse(typed);
    if (parsed !== null) commit(quantise(parsed, range));
  };
  const angle = knobAngle(p.value, range);
  const r = px / 2 - 4;
  const arc = (a: number) => [
    px / 2 + r * Math.sin((a * Math.PI) / 180),
    px / 2 - r * Math.cos((a * Math.PI) / 180),
  ];
  const fromAngle = p.bipolar ? knobAngle(p.center ?? 0, range) : -135;
  const [ax, ay] = arc(fromAngle);
  const [bx, by] = arc(angle);
  return (
    <Stack gap={2} align="center">
      <div
        role="slider"
        tabIndex={p.disabled ? -1 : 0}
        aria-label={p.label}
        aria-valuemin={p.min}
        aria-valuemax={p.max}
        aria-valuenow={p.value}
        aria-valuetext={text}
        aria-disabled={p.disabled || undefined}
        data-flash={flash || undefined}
        style={{
          width: px,
          height: px,
          touchAction: 'none',
          cursor: 'ns-resize',
          borderRadius: '50%',
          boxShadow: flash ? '0 0 0 3px var(--kn-primary, #0e7490)' : undefined,
        }}
        onPointerDown={(e) => {
          if (p.disabled || e.button > 0) return;
          if (e.ctrlKey || e.metaKey) return reset();
          (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
          const touch = e.pointerType === 'touch';
          if (touch) {
            taps.current.down(e.clientX, e.clientY);
            clearTimeout(longPress.current);
            longPress.current = setTimeout(() => {
              const d = drag.current;
              if (!d) return;
              // The menu takes over the touch: whatever it moved is put back.
              drag.current = null;
              if (d.moved) p.onChange(d.from);
              setMenu(true);
            }, KNOB_LONG_PRESS_MS);
          }
          drag.current = {
            from: p.value,
            y: e.clientY,
            x: e.clientX,
            touch: e.pointerType === 'touch',
            fine: e.shiftKey,
            moved: false,
            last: p.value,
          };
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d) return;
          if (d.touch) {
            taps.current.move(e.clientX, e.clientY);
            if (Math.hypot(e.clientX - d.x, e.clientY - d.y) > LONG_PRESS_SLOP_PX)
              clearTimeout(longPress.current);
          }
          if (e.shiftKey !== d.fine) {
            // Switching fine control continues from where the value is now.
            d.from = d.last;
            d.y = e.clientY;
            d.x = e.clientX;
            d.fine = e.shiftKey;
          }
          const travel = d.y - e.clientY + (d.touch ? e.clientX - d.x : 0);
          const v = dragValue(d.from, travel, range, { touch: d.touch, fine: d.fine });
          if (v !== d.last) {
            d.moved = true;
            d.last = v;
            p.onChange(v);
          }
        }}
        onPointerUp={(e) => {
          clearTimeout(longPress.current);
          const d = drag.current;
          drag.current = null;
          if (d?.moved) p.onChangeEnd?.(d.last);
          if (d?.touch && taps.current.up(Date.now(), e.clientX, e.clientY)) {
            reset();
            setFlash(true);
            clearTimeout(flashTimer.current);
            flashTimer.current = setTimeout(() => setFlash(false), FLASH_MS);
          }
        }}
        onPointerCancel={() => {
          clearTimeout(longPress.current);
          const d = drag.current;
          drag.current = null;
          if (d?.moved) p.onChange(d.from);
        }}
        onDoubleClick={() => !p.disabled && setEditing(text)}
        onKeyDown={(e) => {
          if (p.disabled) return;
          if (e.key === 'Enter') return setEditing(text);
          const k = knobKey(e.key, e.shiftKey);
          if (!k) return;
          e.preventDefault();
          commit(keyValue(p.value, k, range));
        }}
        onWheel={(e) => {
          if (p.disabled || document.activeElement !== e.currentTarget) return;
          commit(wheelValue(p.value, e.deltaY, range, e.shiftKey));
        }}
      >
        <svg width={px} height={px} aria-hidden>
          {Array.from({ length: 11 }, (_, i) => {
            const [x1, y1] = arc(-135 + i * 27);
            return <circle key={i} cx={x1} cy={y1} r={0.8} fill="currentColor" opacity={0.4} />;
          })}
          <path
            d={`M ${ax} ${ay} A ${r} ${r} 0 ${Math.abs(angle - fromAngle) > 180 ? 1 : 0} ${angle >= fromAngle ? 1 : 0} ${bx} ${by}`}
            stroke="var(--kn-primary, #0e7490)"
            strokeWidth={3}
            fill="none"
          />
          <line x1={px / 2} y1={px / 2} x2={bx} y2={by} stroke="currentColor" strokeWidth={2} />
        </svg>
      </div>
      {menu && (
        <Paper withBorder shadow="sm" p={4} role="menu" aria-label={`${p.label} menu`}>
          <Stack gap={2}>
            <Button
              role="menuitem"
              size="compact-xs"
              variant="subtle"
              onClick={() => {
                setMenu(false);
                setEditing(text);
              }}
            >
              Enter Value
            </Button>
            <Button
              role="menuitem"
              size="compact-xs"
              variant="subtle"
              onClick={() => {
                setMenu(false);
                reset();
              }}
            >
              Reset
            </Button>
          </Stack>
        </Paper>
      )}
      <Text size="xs">{p.label}</Text>
      <ValueField
        label={p.label}
        text={text}
        editing={editing}
        setEditing={setEditing}
        onCommit={commitTyped}
        canEdit={!p.disabled}
        width={72}
      />
    </Stack>
  );
}
