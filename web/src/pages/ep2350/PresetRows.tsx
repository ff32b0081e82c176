// The chain of one preset: its rows with their sliders, moved by buttons, drag or Alt and the
// arrow keys, and the menu that adds an effect.
import {
  ActionIcon,
  Button,
  Card,
  Group,
  Menu,
  Slider,
  Stack,
  Text,
  TextInput,
} from '@mantine/core';
import { useRef, useState } from 'react';
import type { JsonObject } from '../../ep2350/config';
import {
  isOfferedEffect,
  offeredParams,
  OFFERED_EFFECTS,
  ROW_LIMIT,
} from '../../ep2350/presetCheck';
import type { PresetDoc, RoutingKind } from '../../ep2350/presetDoc';
import {
  defaultValue,
  effectLabel,
  modulationHint,
  paramLabel,
  positionOf,
  typedValue,
  valueAt,
  valueText,
  type ModulationKind,
} from '../../ep2350/presetSliders';

const ONCE = ['DELAY', 'REVERB', 'HARMONY', 'SSB'];
const SLIDER_STEPS = 1000;

export interface RowActions {
  setField(rowId: string, key: string, value: unknown, coalesce?: string): void;
  add(effect: string): void;
  remove(rowId: string): void;
  move(rowId: string, index: number): void;
}

const effectOf = (fields: JsonObject) =>
  typeof fields.effect === 'string' ? fields.effect.toUpperCase() : '';

export function PresetRows({
  preset,
  actions,
  focusRow,
}: {
  preset: PresetDoc;
  actions: RowActions;
  focusRow?: string;
}) {
  const list = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const effects = preset.rows.map((r) => effectOf(r.fields));
  const full = preset.rows.length >= ROW_LIMIT;

  const moveAndFocus = (rowId: string, index: number) => {
    actions.move(rowId, index);
    // The row keeps focus as it moves, so a run of Alt+arrow presses carries on.
    queueMicrotask(() =>
      list.current?.querySelector<HTMLElement>(`[data-row-id="${rowId}"]`)?.focus(),
    );
  };

  return (
    <Stack gap="xs" ref={list}>
      {preset.rows.map((row, index) => {
        const effect = effects[index];
        return (
          <Card
            key={row.id}
            withBorder
            padding="xs"
            tabIndex={0}
            data-row-id={row.id}
            data-testid={`preset-row-${index}`}
            aria-label={`${index + 1} ${effectLabel(effect || '?')}`}
            data-focused={focusRow === row.id || undefined}
            draggable
            onDragStart={() => setDragging(row.id)}
            onDragOver={(e) => e.preventDefault()}
            onDrop={() => {
              if (dragging && dragging !== row.id) moveAndFocus(dragging, index);
              setDragging(null);
            }}
            onKeyDown={(e) => {
              if (!e.altKey || e.target !== e.currentTarget) return;
              if (e.key === 'ArrowUp') {
                e.preventDefault();
                moveAndFocus(row.id, index - 1);
              } else if (e.key === 'ArrowDown') {
                e.preventDefault();
                moveAndFocus(row.id, index + 1);
              }
            }}
          >
            <Group justify="space-between">
              <Text fw={600}>
                {index + 1} {effectLabel(effect || '?')}
              </Text>
              <Group gap={4}>
                <Button
                  size="compact-xs"
                  variant="subtle"
                  disabled={index === 0}
                  onClick={() => moveAndFocus(row.id, index - 1)}
                >
                  Move Up
                </Button>
                <Button
                  size="compact-xs"
                  variant="subtle"
                  disabled={index === preset.rows.length - 1}
                  onClick={() => moveAndFocus(row.id, index + 1)}
                >
                  Move Down
                </Button>
                <ActionIcon
                  size="sm"
                  variant="subtle"
                  color="red"
                  aria-label="Remove Row"
                  onClick={() => actions.remove(row.id)}
                >
                  ×
                </ActionIcon>
              </Group>
            </Group>
            <RowParams preset={preset} rowId={row.id} fields={row.fields} actions={actions} />
          </Card>
        );
      })}
      <Menu>
        <Menu.Target>
          <Button size="xs" variant="light" disabled={full}>
            Add Effect
          </Button>
        </Menu.Target>
        <Menu.Dropdown>
          {OFFERED_EFFECTS.map((e) => {
            const taken = ONCE.includes(e) && effects.includes(e);
            return (
              <Menu.Item key={e} disabled={taken} onClick={() => actions.add(e)}>
                {effectLabel(e)}
                {taken ? ' (once per chain)' : ''}
              </Menu.Item>
            );
          })}
        </Menu.Dropdown>
      </Menu>
      {full && (
        <Text size="xs" c="dimmed">
          16 effects is the most the mic takes on this firmware.
        </Text>
      )}
    </Stack>
  );
}

function RowParams({
  preset,
  rowId,
  fields,
  actions,
}: {
  preset: PresetDoc;
  rowId: string;
  fields: JsonObject;
  actions: RowActions;
}) {
  const effect = effectOf(fields);
  const params = offeredParams(effect);
  const missing = params.filter((p) => !(p.name in fields));
  const others = Object.entries(fields).filter(
    ([k, v]) =>
      k !== 'effect' &&
      (!params.some((p) => p.name === k) || typeof v !== 'number' || !isOfferedEffect(effect)),
  );
  const routed = (name: string) =>
    (['handle', 'shake', 'lfo'] as ModulationKind[]).filter((kind) => {
      const r = preset.routings[kind as RoutingKind];
      return r && r.rowId === rowId && r.fields.param === name;
    });

  return (
    <Stack gap={4} mt={4}>
      {params
        .filter((p) => typeof fields[p.name] === 'number')
        .map((p) => {
          const value = fields[p.name] as number;
          const outside = value < p.min || value > p.max;
          return (
            <div key={p.name}>
              <Group justify="space-between">
                <Text size="sm">{paramLabel(p.name)}</Text>
                <Group gap={4}>
                  <Text size="sm" c="dimmed">
                    {valueText(effect, p.name, value)}
                  </Text>
                  <TextInput
                    key={value}
                    size="xs"
                    w={72}
                    aria-label={`${paramLabel(p.name)} value`}
                    defaultValue={String(value)}
                    onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
                    onBlur={(e) => {
                      const typed = typedValue(e.currentTarget.value, p);
                      if (typed !== undefined && typed !== value)
                        actions.setField(rowId, p.name, typed);
                    }}
                  />
                </Group>
              </Group>
              <Slider
                aria-label={paramLabel(p.name)}
                min={0}
                max={SLIDER_STEPS}
                label={null}
                value={Math.round(positionOf(value, p) * SLIDER_STEPS)}
                onChange={(pos) =>
                  actions.setField(
                    rowId,
                    p.name,
                    valueAt(pos / SLIDER_STEPS, p),
                    `${preset.id}.${rowId}.${p.name}`,
                  )
                }
              />
              {outside && (
                <Text size="xs" c="orange">
                  Outside the range offered here, kept as it is
                </Text>
              )}
              {routed(p.name).map((kind) => (
                <Text size="xs" c="dimmed" key={kind}>
                  {modulationHint(kind, preset.routings[kind]?.fields.depth, value, effect, p)}
                </Text>
              ))}
            </div>
          );
        })}
      {others
        .filter(([k]) => k !== 'effect')
        .map(([k, v]) => (
          <Text size="xs" c="dimmed" key={k}>
            {paramLabel(k)}: {JSON.stringify(v)} (kept as it is)
          </Text>
        ))}
      {missing.length > 0 && (
        <Menu>
          <Menu.Target>
            <Button size="compact-xs" variant="subtle">
              Using the mic&apos;s default
            </Button>
          </Menu.Target>
          <Menu.Dropdown>
            {missing.map((p) => (
              <Menu.Item
                key={p.name}
                onClick={() => actions.setField(rowId, p.name, defaultValue(effect, p))}
              >
                {paramLabel(p.name)}
              </Menu.Item>
            ))}
          </Menu.Dropdown>
        </Menu>
      )}
    </Stack>
  );
}
