// The tour's overlay: the page dimmed with the highlighted control cut out (and not clickable),
// and a popover with the step's text and its buttons.
import { Button, CloseButton, Group, Paper, Text, useComputedColorScheme } from '@mantine/core';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useReducedMotion } from '@mantine/hooks';
import { useValue } from '../platform/useValue';
import { targetElement } from '../tours/definitions';
import type { TourController } from '../tours/controller';
import { keepClearTop } from '../tours/placement';

const PAD = 6;
const POPOVER_WIDTH = 320;

/** The popover's height as placed before it is measured. */
const POPOVER_HEIGHT = 180;

function rectOf(target: string): DOMRect | null {
  return targetElement(target)?.getBoundingClientRect() ?? null;
}

/** Brings a step's control to the middle of the page unless all of it shows already. */
function scrollToTarget(target: string) {
  const el = targetElement(target);
  if (!el) return;
  const r = el.getBoundingClientRect();
  const whole =
    r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
  if (!whole) el.scrollIntoView({ block: 'center', inline: 'nearest' });
}

export function TourOverlay({ controller }: { controller: TourController }) {
  const shown = useValue(controller.shown);
  const dark = useComputedColorScheme('dark') === 'dark';
  const reduced = useReducedMotion();
  const [rect, setRect] = useState<DOMRect | null>(null);
  const popover = useRef<HTMLDivElement>(null);
  const [clearTop, setClearTop] = useState<number | null>(null);

  useEffect(() => {
    if (!shown) return;
    const measure = () => setRect(rectOf(shown.step.target));
    scrollToTarget(shown.step.target);
    measure();
    // Measured again once the page has settled (scrolling, animations).
    const again = window.setTimeout(measure, reduced ? 50 : 400);
    window.addEventListener('resize', measure);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      void controller.end('dismiss');
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.clearTimeout(again);
      window.removeEventListener('resize', measure);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [shown, reduced, controller]);

  const base = shown ? placement(rect, shown.side) : null;
  const baseTop = base?.top ?? null;
  const baseLeft = base?.left ?? 0;
  // Moved above bars the page marks, once the popover's own height is known.
  useLayoutEffect(() => {
    const el = popover.current;
    if (baseTop === null || !el) return setClearTop(null);
    const marked = [...document.querySelectorAll<HTMLElement>('[data-tour-keep-clear]')].map((m) =>
      m.getBoundingClientRect(),
    );
    const box = { top: baseTop, left: baseLeft, width: POPOVER_WIDTH, height: el.offsetHeight };
    const top = keepClearTop(box, marked);
    setClearTop(top === baseTop ? null : top);
  }, [baseTop, baseLeft, shown]);

  if (!shown || !base) return null;
  const { hole, left } = base;
  const top = clearTop ?? base.top;
  const last = shown.index === shown.total - 1;
  return (
    <div
      data-tour-overlay
      style={{ position: 'fixed', inset: 0, zIndex: 400 }}
      onClick={() => void controller.end('dismiss')}
    >
      <svg width="100%" height="100%" style={{ position: 'absolute', inset: 0 }} aria-hidden>
        <defs>
          <mask id="tour-cutout">
            <rect width="100%" height="100%" fill="white" />
            <rect x={hole.x} y={hole.y} width={hole.w} height={hole.h} rx={6} fill="black" />
          </mask>
        </defs>
        <rect
          width="100%"
          height="100%"
          fill={dark ? '#0b0b0d' : '#111'}
          opacity={0.55}
          mask="url(#tour-cutout)"
        />
      </svg>
      <Paper
        role="dialog"
        aria-label={shown.step.title}
        shadow="md"
        p="md"
        withBorder
        ref={popover}
        onClick={(e) => e.stopPropagation()}
        style={{
          position: 'absolute',
          left,
          top,
          width: POPOVER_WIDTH,
          transition: reduced ? undefined : 'top 150ms, left 150ms',
        }}
      >
        <Group justify="space-between" wrap="nowrap" mb={4}>
          <Text fw={600}>{shown.step.title}</Text>
          <CloseButton aria-label="Close" onClick={() => void controller.end('skip')} />
        </Group>
        <Text size="sm">{shown.body}</Text>
        <Group justify="space-between" mt="sm">
          <Text size="xs" c="dimmed">
            {shown.total > 1 ? `${shown.index + 1} of ${shown.total}` : ''}
          </Text>
          <Group gap="xs">
            {!shown.newRoute && shown.index > 0 && (
              <Button size="xs" variant="default" onClick={() => controller.back()}>
                Back
              </Button>
            )}
            <Button size="xs" onClick={() => controller.next()}>
              {last && !shown.newRoute ? shown.doneText : 'Next'}
            </Button>
          </Group>
        </Group>
      </Paper>
    </div>
  );
}

function placement(rect: DOMRect | null, side: string) {
  const r = rect ?? new DOMRect(window.innerWidth / 2, window.innerHeight / 2, 0, 0);
  const hole = { x: r.left - PAD, y: r.top - PAD, w: r.width + 2 * PAD, h: r.height + 2 * PAD };
  const below = side !== 'top' && hole.y + hole.h + 200 < window.innerHeight;
  const left = Math.max(8, Math.min(window.innerWidth - POPOVER_WIDTH - 8, hole.x));
  const top = below ? hole.y + hole.h + 8 : hole.y - 8 - POPOVER_HEIGHT;
  // On screen whatever the control's size: a tall one is covered rather than the text lost.
  return {
    hole,
    left,
    top: Math.max(8, Math.min(window.innerHeight - 8 - POPOVER_HEIGHT, top)),
  };
}
