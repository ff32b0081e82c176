// The bar under a zoomed waveform: its thumb is the visible part. Pressing the thumb drags it by
// the grabbed point; pressing beside it centres the thumb there and then drags it.
import { useRef } from 'react';
import { thumbDrag, thumbGrab, zoomThumb, type Zoom } from './waveformModel';

export function ZoomScrollBar({
  zoom,
  onChange,
  label = 'Visible part of the sample',
}: {
  zoom: Zoom;
  onChange: (z: Zoom) => void;
  label?: string;
}) {
  const bar = useRef<HTMLDivElement>(null);
  const grab = useRef<number | null>(null);
  if (zoom.level <= 1) return null;
  const fraction = (clientX: number) => {
    const r = bar.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return 0;
    return Math.max(0, Math.min(1, (clientX - r.left) / r.width));
  };
  const thumb = zoomThumb(zoom);
  return (
    <div
      ref={bar}
      data-testid="zoom-scroll-bar"
      role="scrollbar"
      aria-label={label}
      aria-orientation="horizontal"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(thumb.left)}
      onPointerDown={(e) => {
        if (e.button > 0) return;
        const f = fraction(e.clientX);
        grab.current = thumbGrab(zoom, f);
        (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
        onChange(thumbDrag(zoom, f, grab.current));
      }}
      onPointerMove={(e) => {
        if (grab.current !== null) onChange(thumbDrag(zoom, fraction(e.clientX), grab.current));
      }}
      onPointerUp={() => (grab.current = null)}
      onPointerCancel={() => (grab.current = null)}
      style={{
        position: 'relative',
        height: 6,
        borderRadius: 3,
        background: 'var(--kn-waveform-bg-dim, #0F1419)',
        touchAction: 'none',
        cursor: 'pointer',
      }}
    >
      <div
        style={{
          position: 'absolute',
          left: `${thumb.left}%`,
          width: `${thumb.width}%`,
          top: 0,
          bottom: 0,
          borderRadius: 3,
          background: 'var(--kn-primary, #0e7490)',
        }}
      />
    </div>
  );
}
