// The timeline: a ruler of bars and beats, each scene's mix drawn under its marker, one block
// per scene and group naming its pattern, pad lanes with note blocks (collapsible per group),
// automation lanes, the playhead, and zoom by keyboard.
import { ActionIcon, Box, Group, ScrollArea, SegmentedControl, Text, Tooltip } from '@mantine/core';
import { useEffect, useMemo, useRef, useState } from 'react';
import { GROUP_IDS, SCENE_GROUP_KEYS, type GroupId } from '../../projects/codec/types';
import { padLabel, padNumberOfAddress } from '../../projects/model/pads';
import {
  BEATS_PER_BAR,
  patternName,
  pixelsPerBeat,
  tickToX,
  TICKS_PER_BAR,
} from '../../projects/model/time';
import { automationTargetName } from '../../projects/playback/automation';
import { groupOfEvent } from '../../projects/playback/events';
import type { PlaybackSetup } from '../../projects/playback/setup';
import { THUMB_WIDTH, type ThumbnailColumns } from '../../projects/viewer/thumbnails';
import { zoomForKey } from '../../projects/viewer/viewModel';

const LANE_HEIGHT = 18;
const MIX_HEIGHT = 24;
const ROLL_ROW = 4;
const BLOCK_HEIGHT = 24;
const COLOURS: Record<GroupId, string> = {
  a: 'var(--mantine-color-orange-5)',
  b: 'var(--mantine-color-blue-5)',
  c: 'var(--mantine-color-teal-5)',
  d: 'var(--mantine-color-grape-5)',
};

export function Timeline({
  setup,
  zoom,
  onZoom,
  positionTick,
  collapsed,
  onToggleLanes,
  onSceneClick,
  onPatternClick,
  composites,
}: {
  setup: PlaybackSetup;
  /** Each scene's mix as waveform columns, once rendered (null for a silent scene). */
  composites?: readonly (ThumbnailColumns | null)[];
  zoom: number;
  onZoom: (zoom: number) => void;
  positionTick: number | null;
  collapsed: ReadonlySet<string>;
  onToggleLanes: (group: GroupId) => void;
  onSceneClick: (sceneIndex: number) => void;
  /** While editing: a pattern block chooses its pattern ("a01") for the note grid. */
  onPatternClick?: (ref: string) => void;
}) {
  const [rolls, setRolls] = useState<ReadonlySet<GroupId>>(new Set());
  const [overlay, setOverlay] = useState(false);
  const total = setup.spans.length > 0 ? setup.spans[setup.spans.length - 1].endTick : 0;
  const width = Math.max(1, tickToX(total, zoom));
  const bars = Math.ceil(total / TICKS_PER_BAR);
  const lanes = useMemo(() => {
    const out = new Map<GroupId, Map<number, typeof setup.timeline>>();
    for (const g of GROUP_IDS) out.set(g, new Map());
    for (const e of setup.timeline) {
      const pad = padNumberOfAddress(e.padAddress);
      if (pad === null) continue;
      const byPad = out.get(groupOfEvent(e))!;
      const list = byPad.get(pad) ?? [];
      list.push(e);
      byPad.set(pad, list);
    }
    return out;
  }, [setup]);

  return (
    <Box
      tabIndex={0}
      data-testid="timeline"
      aria-label="Timeline"
      onKeyDown={(e) => {
        const next = zoomForKey(e.key, zoom);
        if (next !== null) {
          e.preventDefault();
          onZoom(next);
        }
      }}
      style={{ outline: 'none' }}
    >
      <SegmentedControl
        size="xs"
        mb={4}
        value={overlay ? 'overlay' : 'lanes'}
        onChange={(v) => setOverlay(v === 'overlay')}
        data={[
          { value: 'lanes', label: 'Automation Lanes' },
          { value: 'overlay', label: 'Automation Overlay' },
        ]}
      />
      <ScrollArea type="auto">
        <Box style={{ position: 'relative', width }}>
          <Box style={{ position: 'relative', height: 20 }} data-testid="timeline-ruler">
            {Array.from({ length: bars }, (_, b) => (
              <Box
                key={b}
                style={{ position: 'absolute', left: tickToX(b * TICKS_PER_BAR, zoom), top: 0 }}
              >
                <Text size="xs">{b + 1}</Text>
              </Box>
            ))}
            {zoom >= 1 &&
              Array.from({ length: bars * BEATS_PER_BAR }, (_, i) =>
                i % BEATS_PER_BAR === 0 ? null : (
                  <Box
                    key={`beat-${i}`}
                    style={{
                      position: 'absolute',
                      left: i * pixelsPerBeat(zoom),
                      top: 12,
                      width: 1,
                      height: 8,
                      background: 'var(--mantine-color-gray-5)',
                    }}
                  />
                ),
              )}
          </Box>
          <Box style={{ position: 'relative', height: 18 }}>
            {setup.spans.map((span) => (
              <Box
                key={span.sceneIndex}
                component="button"
                type="button"
                data-testid="scene-marker"
                onClick={() => onSceneClick(span.sceneIndex)}
                style={{
                  position: 'absolute',
                  left: tickToX(span.startTick, zoom),
                  border: 0,
                  background: 'none',
                  cursor: 'pointer',
                  padding: 0,
                }}
              >
                <Text size="xs" fw={700}>{`Scene ${span.sceneIndex + 1}`}</Text>
              </Box>
            ))}
          </Box>
          {composites && (
            <Box style={{ position: 'relative', height: MIX_HEIGHT }} aria-hidden>
              {setup.spans.map((span) => {
                const columns = composites[span.sceneIndex];
                return columns ? (
                  <SceneMix
                    key={span.sceneIndex}
                    columns={columns}
                    left={tickToX(span.startTick, zoom)}
                    width={Math.max(2, tickToX(span.endTick - span.startTick, zoom) - 2)}
                  />
                ) : null;
              })}
            </Box>
          )}
          {GROUP_IDS.map((group) => {
            const pads = [...(lanes.get(group)?.entries() ?? [])].sort((a, b) => a[0] - b[0]);
            const automation = [...setup.lanes[group].entries()];
            const open = !collapsed.has(group);
            return (
              <Box key={group} data-testid="timeline-group" data-group={group}>
                <Box style={{ position: 'relative', height: BLOCK_HEIGHT }}>
                  {setup.spans.map((span) => {
                    const n = span.scene[SCENE_GROUP_KEYS[group]];
                    if (n <= 0) return null;
                    const ref = patternName(group, n);
                    return (
                      <Box
                        key={span.sceneIndex}
                        data-testid="pattern-block"
                        {...(onPatternClick
                          ? {
                              component: 'button' as const,
                              type: 'button' as const,
                              onClick: () => onPatternClick(ref),
                            }
                          : {})}
                        style={{
                          position: 'absolute',
                          left: tickToX(span.startTick, zoom),
                          width: Math.max(2, tickToX(span.endTick - span.startTick, zoom) - 2),
                          height: BLOCK_HEIGHT - 4,
                          top: 2,
                          background: COLOURS[group],
                          borderRadius: 4,
                          overflow: 'hidden',
                          border: 0,
                          padding: 0,
                          textAlign: 'left',
                          cursor: onPatternClick ? 'pointer' : undefined,
                        }}
                      >
                        <Text size="xs" c="white" px={4}>
                          {ref.toUpperCase()}
                        </Text>
                      </Box>
                    );
                  })}
                </Box>
                {(pads.length > 0 || automation.length > 0) && (
                  <Group gap={4}>
                    <ActionIcon
                      size="xs"
                      variant="subtle"
                      aria-label={`${open ? 'Collapse' : 'Expand'} Group ${group.toUpperCase()} lanes`}
                      onClick={() => onToggleLanes(group)}
                    >
                      {open ? '▾' : '▸'}
                    </ActionIcon>
                    <Text size="xs" c="dimmed">{`Group ${group.toUpperCase()}`}</Text>
                  </Group>
                )}
                {open && pads.length > 0 && (
                  <Box
                    component="button"
                    type="button"
                    aria-pressed={rolls.has(group)}
                    onClick={() =>
                      setRolls((was) => {
                        const next = new Set(was);
                        if (next.has(group)) next.delete(group);
                        else next.add(group);
                        return next;
                      })
                    }
                    style={{ border: 0, background: 'none', cursor: 'pointer', padding: 0 }}
                  >
                    <Text size="xs" c="dimmed">
                      Piano Roll
                    </Text>
                  </Box>
                )}
                {open && rolls.has(group) && (
                  <PianoRoll
                    events={pads.flatMap(([, e]) => e)}
                    zoom={zoom}
                    colour={COLOURS[group]}
                  />
                )}
                {open &&
                  pads.map(([pad, events]) => (
                    <Box
                      key={pad}
                      style={{ position: 'relative', height: LANE_HEIGHT }}
                      data-testid="pad-lane"
                    >
                      <Text size="xs" c="dimmed" style={{ position: 'sticky', left: 0, width: 40 }}>
                        {padLabel(pad)}
                      </Text>
                      {events.map((e, i) => (
                        <Box
                          key={i}
                          style={{
                            position: 'absolute',
                            top: 3,
                            height: LANE_HEIGHT - 6,
                            left: tickToX(e.tick, zoom),
                            width: Math.max(2, tickToX(e.duration, zoom)),
                            background: COLOURS[group],
                            opacity: e.isGhost ? 0.45 : 0.9,
                            borderRadius: 2,
                          }}
                        />
                      ))}
                    </Box>
                  ))}
                {open && overlay && automation.length > 0 && (
                  <Box
                    style={{ position: 'relative', height: LANE_HEIGHT * 2 }}
                    data-testid="automation-overlay"
                  >
                    {automation.flatMap(([target, points]) =>
                      points.map((p, i) => (
                        <Box
                          key={`${target}-${i}`}
                          title={automationTargetName(target)}
                          style={{
                            position: 'absolute',
                            left: tickToX(p.tick, zoom),
                            top: LANE_HEIGHT * 2 - 2 - (p.value / 127) * (LANE_HEIGHT * 2 - 4),
                            width: 3,
                            height: 3,
                            background: COLOURS[group],
                          }}
                        />
                      )),
                    )}
                  </Box>
                )}
                {open &&
                  !overlay &&
                  automation.map(([target, points]) => (
                    <Box
                      key={`auto-${target}`}
                      style={{ position: 'relative', height: LANE_HEIGHT }}
                      data-testid="automation-lane"
                    >
                      <Tooltip label={automationTargetName(target)}>
                        <Text size="xs" c="dimmed">
                          {automationTargetName(target)}
                        </Text>
                      </Tooltip>
                      {points.map((p, i) => (
                        <Box
                          key={i}
                          style={{
                            position: 'absolute',
                            left: tickToX(p.tick, zoom),
                            top: LANE_HEIGHT - 2 - (p.value / 127) * (LANE_HEIGHT - 4),
                            width: 3,
                            height: 3,
                            background: COLOURS[group],
                          }}
                        />
                      ))}
                    </Box>
                  ))}
              </Box>
            );
          })}
          {positionTick !== null && (
            <Box
              data-testid="playhead"
              style={{
                position: 'absolute',
                top: 0,
                bottom: 0,
                width: 2,
                left: tickToX(positionTick, zoom),
                background: 'var(--mantine-color-red-6)',
                pointerEvents: 'none',
              }}
            />
          )}
        </Box>
      </ScrollArea>
    </Box>
  );
}

/** The group's notes by pitch, highest at the top. */
function PianoRoll({
  events,
  zoom,
  colour,
}: {
  events: PlaybackSetup['timeline'];
  zoom: number;
  colour: string;
}) {
  if (events.length === 0) return null;
  const notes = events.map((e) => e.midiNote);
  const high = Math.max(...notes);
  const low = Math.min(...notes);
  return (
    <Box
      data-testid="piano-roll"
      style={{ position: 'relative', height: (high - low + 1) * ROLL_ROW + 2 }}
    >
      {events.map((e, i) => (
        <Box
          key={i}
          title={String(e.midiNote)}
          style={{
            position: 'absolute',
            top: (high - e.midiNote) * ROLL_ROW,
            height: ROLL_ROW - 1,
            left: tickToX(e.tick, zoom),
            width: Math.max(2, tickToX(e.duration, zoom)),
            background: colour,
            opacity: e.isGhost ? 0.45 : 0.9,
          }}
        />
      ))}
    </Box>
  );
}

/** One scene's mix: min/max columns stretched over the scene's width. */
function SceneMix({
  columns,
  left,
  width,
}: {
  columns: ThumbnailColumns;
  left: number;
  width: number;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const ctx = canvas.current?.getContext('2d');
    if (!ctx || !canvas.current) return;
    const style = getComputedStyle(canvas.current);
    ctx.clearRect(0, 0, THUMB_WIDTH, MIX_HEIGHT);
    ctx.fillStyle = style.getPropertyValue('--mantine-primary-color-filled') || '#228be6';
    const mid = MIX_HEIGHT / 2;
    for (let x = 0; x < THUMB_WIDTH; x++) {
      const top = mid - columns.max[x] * mid;
      ctx.fillRect(x, top, 1, Math.max(1, mid - columns.min[x] * mid - top));
    }
  }, [columns]);
  return (
    <canvas
      ref={canvas}
      data-testid="scene-mix"
      width={THUMB_WIDTH}
      height={MIX_HEIGHT}
      style={{ position: 'absolute', left, width, height: MIX_HEIGHT }}
    />
  );
}
