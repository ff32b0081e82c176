// The handle, shake, LFO and trigger of one preset: a switch each, the row and parameter they
// move, and the depth.
import { Card, Group, NumberInput, Select, Stack, Switch, Text } from '@mantine/core';
import type { JsonObject } from '../../ep2350/config';
import { offeredParams } from '../../ep2350/presetCheck';
import { ROUTING_KINDS, type PresetDoc, type RoutingKind } from '../../ep2350/presetDoc';
import { effectLabel, paramLabel } from '../../ep2350/presetSliders';

const CARDS: Record<RoutingKind, { title: string; text: string }> = {
  handle: { title: 'Handle', text: 'Pushing the handle moves the parameter by the depth.' },
  shake: { title: 'Shake', text: 'Shaking the mic moves the parameter by the depth.' },
  lfo: { title: 'LFO', text: 'A repeating wave moves the parameter by the depth.' },
  trigger: { title: 'Trigger', text: 'The sample buttons play the sample through this row.' },
};
const SHAPES = ['sine', 'square', 'sawtooth', 'random'];

export interface RoutingActions {
  set(kind: RoutingKind, rowId: string | null, fields: JsonObject, coalesce?: string): void;
  clear(kind: RoutingKind): void;
}

const effectOf = (fields: JsonObject) =>
  typeof fields.effect === 'string' ? fields.effect.toUpperCase() : '';

export function RoutingCards({ preset, actions }: { preset: PresetDoc; actions: RoutingActions }) {
  const rows = preset.rows;
  const firstParam = (rowId: string) => {
    const row = rows.find((r) => r.id === rowId);
    return row ? offeredParams(effectOf(row.fields))[0]?.name : undefined;
  };
  const switchOn = (kind: RoutingKind) => {
    if (rows.length === 0) return;
    if (kind === 'trigger') {
      const sample = rows.find((r) => effectOf(r.fields) === 'SAMPLE') ?? rows[0];
      actions.set(kind, sample.id, {});
      return;
    }
    const fields: JsonObject = { param: firstParam(rows[0].id), depth: 0.5 };
    if (kind === 'lfo') Object.assign(fields, { shape: 'sine', speed: 1 });
    actions.set(kind, rows[0].id, fields);
  };
  const rowOptions = rows.map((r, i) => ({
    value: r.id,
    label: `${i + 1} ${effectLabel(effectOf(r.fields) || '?')}`,
  }));

  return (
    <Stack gap="xs">
      {ROUTING_KINDS.map((kind) => {
        const r = preset.routings[kind];
        const on = r !== undefined || kind in preset.fields;
        const row = r?.rowId ? rows.find((x) => x.id === r.rowId) : undefined;
        const effect = row ? effectOf(row.fields) : '';
        const params = offeredParams(effect);
        const toLfo = kind === 'handle' && r?.fields.target === 'lfo';
        const unresolved = r && r.rowId === null && r.unresolvedRow !== undefined;
        const setFields = (patch: JsonObject, coalesce?: string) =>
          r && actions.set(kind, r.rowId, { ...r.fields, ...patch }, coalesce);
        return (
          <Card key={kind} withBorder padding="xs" data-testid={`routing-${kind}`}>
            <Group justify="space-between">
              <div>
                <Text fw={600}>{CARDS[kind].title}</Text>
                <Text size="xs" c="dimmed">
                  {CARDS[kind].text}
                </Text>
              </div>
              <Switch
                aria-label={CARDS[kind].title}
                checked={on}
                disabled={rows.length === 0}
                onChange={(e) => (e.currentTarget.checked ? switchOn(kind) : actions.clear(kind))}
              />
            </Group>
            {unresolved && (
              <Text size="xs" c="orange">
                Points at row {String(r.unresolvedRow)}, which does not exist. It is kept as it is
                until you change it.
              </Text>
            )}
            {r && (
              <Group gap="xs" mt={4} align="flex-end">
                <Select
                  size="xs"
                  label="Row"
                  data={
                    kind === 'handle' ? [...rowOptions, { value: 'lfo', label: 'LFO' }] : rowOptions
                  }
                  value={toLfo ? 'lfo' : (r.rowId ?? null)}
                  onChange={(v) => {
                    if (!v) return;
                    if (v === 'lfo') {
                      actions.set(kind, null, { ...r.fields, target: 'lfo', param: 'speed' });
                      return;
                    }
                    const next = rows.find((x) => x.id === v);
                    const offered = next ? offeredParams(effectOf(next.fields)) : [];
                    const fields = { ...r.fields };
                    delete fields.target;
                    if (kind !== 'trigger' && !offered.some((p) => p.name === fields.param))
                      fields.param = offered[0]?.name;
                    actions.set(kind, v, fields);
                  }}
                />
                {kind !== 'trigger' && !unresolved && !toLfo && (
                  <Select
                    size="xs"
                    label="Parameter"
                    data={params.map((p) => ({ value: p.name, label: paramLabel(p.name) }))}
                    value={typeof r.fields.param === 'string' ? r.fields.param : null}
                    onChange={(v) => v && setFields({ param: v })}
                  />
                )}
                {kind !== 'trigger' && !unresolved && (
                  <NumberInput
                    size="xs"
                    label="Depth"
                    description="In the parameter's own units. Going past its range is allowed."
                    value={typeof r.fields.depth === 'number' ? r.fields.depth : ''}
                    onChange={(v) =>
                      typeof v === 'number' && setFields({ depth: v }, `${preset.id}.${kind}.depth`)
                    }
                  />
                )}
                {kind === 'lfo' && !unresolved && (
                  <>
                    <Select
                      size="xs"
                      label="Shape"
                      data={SHAPES}
                      value={typeof r.fields.shape === 'string' ? r.fields.shape : null}
                      onChange={(v) => v && setFields({ shape: v })}
                    />
                    <NumberInput
                      size="xs"
                      label="Speed"
                      min={0}
                      value={typeof r.fields.speed === 'number' ? r.fields.speed : ''}
                      onChange={(v) =>
                        typeof v === 'number' &&
                        setFields({ speed: Math.max(0, v) }, `${preset.id}.lfo.speed`)
                      }
                    />
                    <NumberInput
                      size="xs"
                      label="Phase"
                      min={0}
                      max={1}
                      value={typeof r.fields.phase === 'number' ? r.fields.phase : ''}
                      onChange={(v) =>
                        typeof v === 'number' &&
                        setFields({ phase: Math.min(1, Math.max(0, v)) }, `${preset.id}.lfo.phase`)
                      }
                    />
                  </>
                )}
              </Group>
            )}
            {kind === 'trigger' && row && effect !== 'SAMPLE' && (
              <Text size="xs" c="orange">
                This is not a SAMPLE row, so the sample may not play.
              </Text>
            )}
          </Card>
        );
      })}
    </Stack>
  );
}
