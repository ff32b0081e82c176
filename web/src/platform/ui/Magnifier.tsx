// The card a dragged marker handle shows: the marker's name and time and a close picture of the
// waveform around it (peaks cached until the read range or the audio changes).
import { useEffect, useMemo, useRef } from 'react';
import {
  barExtent,
  bucketPeaks,
  isGrey,
  MAGNIFIER_CARD_WIDTH,
  magnifierBars,
  magnifierPlacement,
  magnifierRange,
  PICTURE_HEIGHT,
  PICTURE_WIDTH,
} from './magnifierModel';
import type { PeakSource } from './waveformModel';

export interface MagnifierProps {
  audio: PeakSource;
  duration: number;
  name: string;
  colour: string;
  loopColour: string;
  /** Seconds. */
  time: number;
  loop: [number, number] | null;
  zoom: number;
  zoomStart: number;
  viewWidth: number;
  /** The view's box and the marker's x, in window coordinates. */
  view: { left: number; top: number; right: number };
  markerX: number;
}

export function Magnifier(p: MagnifierProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const frames = p.audio.length;
  const range = magnifierRange(frames, p.zoom, p.zoomStart, p.viewWidth);
  const { first, end, buckets } = range;
  const { audio } = p;
  const peaks = useMemo(
    () => bucketPeaks(audio, { first, end, buckets }),
    [audio, first, end, buckets],
  );
  const perSecond = frames / (p.duration > 0 ? p.duration : 1);
  const visibleFrames = frames / p.zoom;
  const markerFrame = p.time * perSecond;
  const grey = isGrey(p.colour);

  useEffect(() => {
    const ctx = canvas.current?.getContext?.('2d');
    if (!ctx) return;
    const bars = magnifierBars(peaks, markerFrame, visibleFrames);
    const mid = PICTURE_HEIGHT / 2;
    ctx.clearRect(0, 0, PICTURE_WIDTH, PICTURE_HEIGHT);
    const span = visibleFrames / 6;
    const xOf = (frame: number) => ((frame - (markerFrame - span / 2)) / span) * PICTURE_WIDTH;
    if (p.loop) {
      const a = Math.max(0, xOf(p.loop[0] * perSecond));
      const b = Math.min(PICTURE_WIDTH, xOf(p.loop[1] * perSecond));
      if (b > a) {
        ctx.globalAlpha = grey ? 0.3 : 0.16;
        ctx.fillStyle = p.loopColour;
        ctx.fillRect(a, 0, b - a, PICTURE_HEIGHT);
        ctx.globalAlpha = 1;
      }
    }
    ctx.fillStyle = 'rgba(255,255,255,0.75)';
    for (let i = 0; i < bars.low.length; i++) {
      const top = mid - barExtent(bars.high[i], bars.gain);
      const bottom = mid - barExtent(bars.low[i], bars.gain);
      ctx.fillRect(i * bars.step, top, 1.4, Math.max(1, bottom - top));
    }
    ctx.fillStyle = p.colour;
    ctx.fillRect(PICTURE_WIDTH / 2 - 1, 0, 2, PICTURE_HEIGHT);
  }, [peaks, markerFrame, visibleFrames, p.loop, p.colour, p.loopColour, perSecond, grey]);

  const place = magnifierPlacement(p.view, p.markerX, window.innerWidth);
  return (
    <div
      role="status"
      aria-label={`${p.name} magnifier`}
      data-testid="magnifier"
      data-inside={place.inside || undefined}
      style={{
        position: 'fixed',
        left: place.left,
        top: place.top,
        width: MAGNIFIER_CARD_WIDTH,
        padding: 8,
        boxSizing: 'border-box',
        borderRadius: 6,
        background: 'rgba(15,20,25,0.94)',
        color: '#fff',
        pointerEvents: 'none',
        zIndex: 400,
        fontSize: 11,
      }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', marginBottom: 4 }}>
        <span style={{ color: grey ? undefined : p.colour, fontWeight: 600 }}>{p.name}</span>
        <span>{p.time.toFixed(3)} s</span>
      </div>
      <canvas
        ref={canvas}
        width={PICTURE_WIDTH}
        height={PICTURE_HEIGHT}
        style={{ width: PICTURE_WIDTH, height: PICTURE_HEIGHT, display: 'block' }}
      />
      {!place.inside && (
        <div
          aria-hidden
          style={{
            position: 'absolute',
            bottom: -4,
            left: Math.max(8, Math.min(MAGNIFIER_CARD_WIDTH - 8, p.markerX - place.left)) - 4,
            width: 8,
            height: 8,
            transform: 'rotate(45deg)',
            background: 'rgba(15,20,25,0.94)',
          }}
        />
      )}
    </div>
  );
}
