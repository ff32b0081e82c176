// The multisample's zone lane: each sample's keys as a zone, with splits dragged (or moved by
// keys) between neighbours.
import { Button, Paper } from '@mantine/core';
import { useRef, useState } from 'react';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { splitRange, zoneRanges } from '../../sampleEditor/zones';

const LANE_HEIGHT = 40;

export function ZoneLane() {
  const { state, dispatch } = useMultisample();
  const files = state.multisampleFiles;
  const zones = zoneRanges(files);
  const lane = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState<{ i: number; key: number } | null>(null);
  if (zones.length === 0) return null;
  const roots = zones.map((z) => z.rootNote);
  const keyAt = (clientX: number) => {
    const r = lane.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return 0;
    return Math.round(((clientX - r.left) / r.width) * 128 - 0.5);
  };
  const pct = (k: number) => `${(k / 128) * 100}%`;
  const shownHi = (i: number) => (dragging?.i === i ? dragging.key : zones[i].hikey);
  return (
    <Paper withBorder p="xs" aria-label="Zones" component="section">
      <div ref={lane} style={{ position: 'relative', height: LANE_HEIGHT }} data-testid="zone-lane">
        {zones.map((z, i) => {
          const lo = i > 0 ? shownHi(i - 1) + 1 : 0;
          const hi = i < zones.length - 1 ? shownHi(i) : 127;
          const dup = roots.filter((r) => r === z.rootNote).length > 1;
          const name = files[z.fileIndex]?.name ?? '';
          return (
            <div
              key={`${z.fileIndex}`}
              data-zone={z.fileIndex}
              title={`${name}: ${lo} to ${hi}, root ${z.rootNote}${dup ? ' (duplicate root note)' : ''}`}
              aria-label={`${name}: ${lo} to ${hi}, root ${z.rootNote}${dup ? ' (duplicate root note)' : ''}`}
              style={{
                position: 'absolute',
                left: pct(lo),
                width: pct(Math.max(0, hi - lo + 1)),
                top: 0,
                bottom: 0,
                background: i % 2 ? 'rgba(34,139,230,0.25)' : 'rgba(34,184,207,0.25)',
                borderRight: '1px solid var(--mantine-color-default-border)',
                overflow: 'hidden',
                fontSize: 10,
                whiteSpace: 'nowrap',
              }}
            >
              {name}
            </div>
          );
        })}
        {zones.slice(0, -1).map((z, i) => {
          const range = splitRange(zones, i);
          if (!range) return null;
          const value = shownHi(i);
          const name = files[z.fileIndex]?.name ?? '';
          const set = (k: number) =>
            dispatch({
              type: 'SET_ZONE_BOUNDARY',
              index: z.fileIndex,
              hikey: Math.max(range[0], Math.min(range[1], k)),
            });
          return (
            <div
              key={`split-${z.fileIndex}`}
              role="slider"
              tabIndex={0}
              aria-label={`Split after ${name}`}
              aria-valuemin={range[0]}
              aria-valuemax={range[1]}
              aria-valuenow={value}
              onKeyDown={(e) => {
                const delta =
                  e.key === 'ArrowLeft' || e.key === 'ArrowDown'
                    ? -1
                    : e.key === 'ArrowRight' || e.key === 'ArrowUp'
                      ? 1
                      : 0;
                if (delta) set(value + delta);
                else if (e.key === 'Home') set(range[0]);
                else if (e.key === 'End') set(range[1]);
                else return;
                e.preventDefault();
              }}
              onPointerDown={(e) => {
                (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
                setDragging({ i, key: value });
              }}
              onPointerMove={(e) => {
                if (dragging?.i !== i) return;
                setDragging({ i, key: Math.max(range[0], Math.min(range[1], keyAt(e.clientX))) });
              }}
              onPointerUp={() => {
                if (dragging?.i === i) set(dragging.key);
                setDragging(null);
              }}
              onPointerCancel={() => setDragging(null)}
              style={{
                position: 'absolute',
                left: `calc(${pct(value + 1)} - 5px)`,
                width: 10,
                top: 0,
                bottom: 0,
                cursor: 'ew-resize',
                touchAction: 'none',
                background: 'var(--kn-primary, #0e7490)',
                opacity: 0.7,
              }}
            />
          );
        })}
      </div>
      {files.some((f) => f.hikeyOverride !== undefined) && (
        <Button
          size="compact-xs"
          variant="subtle"
          onClick={() => dispatch({ type: 'RESET_ZONE_RANGES' })}
        >
          Reset Zone Ranges
        </Button>
      )}
    </Paper>
  );
}
