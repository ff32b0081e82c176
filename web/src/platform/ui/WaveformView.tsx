// One sample's waveform with its markers: editable (lines and handles that drag with the pointer
// or the keys) or read-only with flags. Playheads sit on their own layer so moving them never
// redraws the waveform.
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef, useState } from 'react';
import { Magnifier } from './Magnifier';
import {
  bottomFlagSide,
  clampMarker,
  columnPeaks,
  drawingInset,
  drawingWidth,
  handleKey,
  isStartSide,
  keyMove,
  MARKER_NAMES,
  MARKER_TOKENS,
  markerAt,
  markerReach,
  PARTNER,
  playheadMarks,
  resolveOverlap,
  rulerLabel,
  timeToX,
  topFlagSide,
  xToTime,
  type MarkerId,
  type MarkerTimes,
  type PeakSource,
  type PlayheadMark,
  type ViewGeometry,
  DoubleTapDetector,
  nearestMarker,
  TAP_SLOP_PX,
  ZONE_REACH_PX,
  zoneMarkers,
} from './waveformModel';

export interface WaveformViewProps {
  audio: (PeakSource & { duration?: number; sampleRate?: number }) | null;
  width?: number;
  height?: number;
  inPoint?: number;
  outPoint?: number;
  loopStart?: number;
  loopEnd?: number;
  onInChange?: (t: number) => void;
  onOutChange?: (t: number) => void;
  onLoopStartChange?: (t: number) => void;
  onLoopEndChange?: (t: number) => void;
  onDragEnd?: () => void;
  showLoop?: boolean;
  showRuler?: boolean;
  zoom?: number;
  zoomStart?: number;
  cursor?: string;
  playing?: boolean;
  playbackPosition?: number | number[] | PlayheadMark[] | null;
  /** The wheel over the drawing, with the pointer's place as a fraction of the drawing. */
  onWheel?: (deltaX: number, deltaY: number, shift: boolean, fraction: number) => void;
  /** A double tap or double click on the drawing, at its fraction of the drawing. */
  onDoubleTap?: (fraction: number) => void;
  /**
   * Sample Tools' pointer editing: reach by height (loop markers at the top, start and end at
   * the bottom), 40 px for any pointer, a press elsewhere moves the nearest reachable marker
   * there (a touch when it is lifted without moving), and the second tap of a double tap puts
   * back what the first moved.
   */
  pointerZones?: boolean;
}

export interface WaveformViewHandle {
  updatePlayhead(marks: PlayheadMark[] | null): void;
}

const coarsePointer = () =>
  typeof window !== 'undefined' && !!window.matchMedia?.('(any-pointer: coarse)').matches;

function token(el: Element | null, name: string, fallback: string): string {
  if (!el || typeof getComputedStyle === 'undefined') return fallback;
  const v = getComputedStyle(el).getPropertyValue(name).trim();
  return v || fallback;
}

const isSet = (v: number | undefined): v is number => v !== undefined && v >= 0;

export const WaveformView = forwardRef<WaveformViewHandle, WaveformViewProps>(
  function WaveformView(p, ref) {
    const height = p.height ?? 120;
    const showRuler = p.showRuler ?? true;
    const showLoop = p.showLoop ?? true;
    const zoom = p.zoom ?? 1;
    const zoomStart = p.zoomStart ?? 0;
    const box = useRef<HTMLDivElement>(null);
    const canvas = useRef<HTMLCanvasElement>(null);
    const heads = useRef<HTMLCanvasElement>(null);
    const [measured, setMeasured] = useState(400);
    const width = p.width ?? measured;
    const handlers: Partial<Record<MarkerId, (t: number) => void>> = {
      start: p.onInChange,
      end: p.onOutChange,
      loopStart: showLoop ? p.onLoopStartChange : undefined,
      loopEnd: showLoop ? p.onLoopEndChange : undefined,
    };
    const editableSet = new Set(
      (Object.keys(handlers) as MarkerId[]).filter((m) => handlers[m] !== undefined),
    );
    const editable = editableSet.size > 0;
    const coarse = useMemo(coarsePointer, []);
    const inset = drawingInset(editable, coarse);
    const W = drawingWidth(width, inset);
    const H = showRuler ? height - 20 : height;
    const duration =
      p.audio && p.audio.duration !== undefined
        ? p.audio.duration
        : p.audio && p.audio.sampleRate
          ? p.audio.length / p.audio.sampleRate
          : 1;
    const g: ViewGeometry = { width: W, duration, zoom, zoomStart };
    const times: MarkerTimes = {
      start: p.inPoint ?? 0,
      end: p.outPoint ?? duration,
      loopStart: p.loopStart,
      loopEnd: p.loopEnd,
    };
    const loopShown = showLoop && isSet(times.loopStart) && isSet(times.loopEnd);
    const above = editable ? (loopShown && editableSet.has('loopStart') ? 34 : coarse ? 8 : 0) : 0;
    const below = editable && !showRuler ? 34 : 0;

    useEffect(() => {
      if (p.width !== undefined || !box.current || typeof ResizeObserver === 'undefined') return;
      const ro = new ResizeObserver((entries) => {
        const w = entries[0]?.contentRect.width;
        if (w && w > 0) setMeasured(Math.round(w));
      });
      ro.observe(box.current);
      return () => ro.disconnect();
    }, [p.width]);

    const peaks = useMemo(
      () => (p.audio ? columnPeaks(p.audio, W, zoom, zoomStart) : null),
      [p.audio, W, zoom, zoomStart],
    );

    useEffect(() => {
      const c = canvas.current;
      const ctx = c?.getContext?.('2d');
      if (!c || !ctx || !peaks) return;
      const el = box.current;
      const dark = !document.documentElement.dataset.mantineColorScheme?.includes('light');
      ctx.clearRect(0, 0, c.width, c.height);
      ctx.fillStyle = token(el, '--kn-waveform-bg-dim', dark ? '#0F1419' : '#f0f0f0');
      ctx.fillRect(0, 0, W, H);
      const xs = timeToX(times.start, g);
      const xe = timeToX(times.end, g);
      ctx.fillStyle = token(el, '--kn-waveform-bg', dark ? '#151C24' : '#ffffff');
      ctx.fillRect(Math.max(0, xs), 0, Math.max(0, Math.min(W, xe) - Math.max(0, xs)), H);
      const colour = (m: MarkerId) => token(el, MARKER_TOKENS[m].token, MARKER_TOKENS[m].fallback);
      if (loopShown) {
        const a = timeToX(times.loopStart!, g);
        const b = timeToX(times.loopEnd!, g);
        ctx.globalAlpha = 0.16;
        ctx.fillStyle = colour('loopStart');
        ctx.fillRect(a, 0, Math.max(1, b - a), H);
        ctx.globalAlpha = 1;
      }
      const mid = H / 2;
      const scale = H / 2 - 4;
      ctx.fillStyle = dark
        ? token(el, '--kn-primary', '#0e7490')
        : token(el, '--kn-primary-dark', '#155E75');
      for (let col = 0; col < peaks.low.length; col++) {
        const top = mid - peaks.high[col] * scale;
        const bottom = mid - peaks.low[col] * scale;
        ctx.fillRect(col, top, 1, Math.max(1, bottom - top));
      }
      ctx.fillStyle = dark ? 'rgba(255,255,255,0.1)' : 'rgba(0,0,0,0.1)';
      ctx.fillRect(0, Math.floor(mid), W, 1);
      const line = (m: MarkerId, t: number, dashed: boolean) => {
        const x = timeToX(t, g);
        ctx.strokeStyle = colour(m);
        ctx.fillStyle = colour(m);
        ctx.lineWidth = dashed ? 1.5 : 2;
        ctx.setLineDash?.(dashed ? [5, 3] : []);
        ctx.beginPath();
        ctx.moveTo(x, 0);
        ctx.lineTo(x, H);
        ctx.stroke();
        if (editable) return;
        ctx.beginPath();
        if (dashed) {
          const s = topFlagSide(H);
          ctx.rect(x - s / 2, 0, s, s);
          ctx.moveTo(x - s / 2, s);
          ctx.lineTo(x + s / 2, s);
          ctx.lineTo(x, 2 * s);
        } else {
          const s = bottomFlagSide(H);
          ctx.rect(x - s / 2, H - s, s, s);
          ctx.moveTo(x - s / 2, H - s);
          ctx.lineTo(x + s / 2, H - s);
          ctx.lineTo(x, H - 2 * s);
        }
        ctx.fill();
      };
      line('start', times.start, false);
      line('end', times.end, false);
      if (loopShown) {
        line('loopStart', times.loopStart!, true);
        line('loopEnd', times.loopEnd!, true);
      }
      ctx.setLineDash?.([]);
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [peaks, W, H, times.start, times.end, times.loopStart, times.loopEnd, loopShown, editable]);

    const drawHeads = (marks: PlayheadMark[]) => {
      const c = heads.current;
      const ctx = c?.getContext?.('2d');
      if (!c || !ctx) return;
      ctx.clearRect(0, 0, c.width, c.height);
      const colour = token(box.current, '--kn-playhead', '#22C55E');
      for (const m of marks) {
        const x = timeToX(m.position, g);
        if (x < 0 || x > W) continue;
        ctx.fillStyle = colour;
        ctx.globalAlpha = m.opacity;
        ctx.fillRect(x - 1, 0, 2, H);
        ctx.globalAlpha = 0.4 * m.opacity;
        ctx.fillRect(x - 2, 0, 4, H);
      }
      ctx.globalAlpha = 1;
    };
    const headsRef = useRef(drawHeads);
    headsRef.current = drawHeads;
    useImperativeHandle(ref, () => ({
      updatePlayhead: (marks) => headsRef.current(marks ?? []),
    }));
    useEffect(() => {
      headsRef.current(playheadMarks(p.playbackPosition));
    }, [p.playbackPosition]);

    // A press holds the grabbed marker, the offset kept so it does not jump, and, for a press
    // on overlapping handles, the undecided pair.
    const drag = useRef<{
      marker: MarkerId | null;
      pressed: MarkerId;
      pressX: number;
      offset: number;
      overlap: boolean;
    } | null>(null);
    const [dragging, setDragging] = useState<MarkerId | null>(null);
    const [handleDrag, setHandleDrag] = useState(false);
    const tap = useRef(new DoubleTapDetector());
    const touchTap = useRef<{ x: number; y: number } | null>(null);
    const pressMove = useRef<{ marker: MarkerId; before: number } | null>(null);
    const firstMove = useRef<{ marker: MarkerId; before: number } | null>(null);
    const [hover, setHover] = useState<{ marker: MarkerId; x: number } | null>(null);

    const setMarker = (m: MarkerId, t: number) => {
      const v = clampMarker(m, t, times, duration);
      handlers[m]?.(v);
    };
    const localX = (clientX: number) => {
      const r = box.current?.getBoundingClientRect();
      return Math.min(W, Math.max(0, clientX - (r?.left ?? 0) - inset));
    };
    const endDrag = () => {
      if (!drag.current) return;
      drag.current = null;
      setDragging(null);
      setHandleDrag(false);
      p.onDragEnd?.();
    };
    useEffect(() => {
      if (!dragging) return;
      const up = () => endDrag();
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
      return () => {
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
      };
    });

    const beginDrag = (e: React.PointerEvent, marker: MarkerId, overlap: boolean, at?: number) => {
      const x = localX(e.clientX);
      const t = at ?? times[marker] ?? 0;
      drag.current = {
        marker: overlap ? null : marker,
        pressed: marker,
        pressX: x,
        offset: xToTime(x, g) - t,
        overlap,
      };
      setDragging(marker);
      (e.target as Element).setPointerCapture?.(e.pointerId);
      e.preventDefault();
    };

    const moveDrag = (e: React.PointerEvent) => {
      const d = drag.current;
      if (!d) return false;
      const x = localX(e.clientX);
      if (d.marker === null) {
        const chosen = resolveOverlap(d.pressed, x - d.pressX, true);
        if (!chosen) return true;
        d.marker = chosen;
        d.offset = xToTime(d.pressX, g) - (times[chosen] ?? 0);
        setDragging(chosen);
      }
      setMarker(d.marker, xToTime(x, g) - d.offset);
      return true;
    };

    /** The markers a press at this height reaches, under pointer zones. */
    const reachable = (clientY: number) => {
      const r = box.current?.getBoundingClientRect();
      const y = clientY - (r?.top ?? 0) - above;
      return zoneMarkers(H > 0 ? y / H : 0.5, loopShown, editableSet);
    };
    /** Moves the nearest reachable marker to x, remembering where it was for a double tap. */
    const moveNearest = (x: number, clientY: number) => {
      const m = nearestMarker(x, times, g, reachable(clientY));
      if (!m) return null;
      pressMove.current = { marker: m, before: times[m] ?? 0 };
      setMarker(m, xToTime(x, g));
      return m;
    };

    const onCanvasDown = (e: React.PointerEvent) => {
      if (!(e.button > 0)) tap.current.down(e.clientX, e.clientY);
      if (!editable || e.button > 0) return;
      const x = localX(e.clientX);
      pressMove.current = null;
      if (!p.pointerZones) {
        const m = markerAt(x, times, g, markerReach(e.pointerType), editableSet);
        if (m) beginDrag(e, m, false);
        return;
      }
      const m = markerAt(x, times, g, ZONE_REACH_PX, reachable(e.clientY));
      if (m) return beginDrag(e, m, false);
      if (e.pointerType === 'mouse') {
        const moved = moveNearest(x, e.clientY);
        if (moved) beginDrag(e, moved, false, xToTime(x, g));
      } else touchTap.current = { x: e.clientX, y: e.clientY };
    };
    const onCanvasMove = (e: React.PointerEvent) => {
      tap.current.move(e.clientX, e.clientY);
      const t = touchTap.current;
      if (t && Math.hypot(e.clientX - t.x, e.clientY - t.y) > TAP_SLOP_PX) touchTap.current = null;
      if (moveDrag(e) || !editable) return;
      const x = localX(e.clientX);
      const m = markerAt(x, times, g, markerReach(e.pointerType), editableSet);
      setHover(m ? { marker: m, x } : null);
    };

    /** The view's box in the window and the dragged marker's x there, for the magnifier. */
    const viewBox = () => {
      const r = box.current?.getBoundingClientRect();
      const left = r?.left ?? 0;
      const x = dragging ? left + inset + timeToX(times[dragging] ?? 0, g) : left;
      return {
        view: { left, top: r?.top ?? 0, right: left + (r?.width ?? width) },
        markerX: x,
      };
    };

    // A one-finger touch that starts on a marker must not scroll the page; elsewhere an editable
    // drawing leaves vertical panning to the page. React's touch listeners are passive, so this
    // one is added by hand.
    const nearMarker = useRef<(clientX: number) => boolean>(() => false);
    nearMarker.current = (clientX: number) =>
      editable && markerAt(localX(clientX), times, g, markerReach('touch'), editableSet) !== null;
    useEffect(() => {
      const c = canvas.current;
      if (!c) return;
      const onTouch = (e: TouchEvent) => {
        if (e.touches.length === 1 && nearMarker.current(e.touches[0].clientX)) e.preventDefault();
      };
      c.addEventListener('touchstart', onTouch, { passive: false });
      return () => c.removeEventListener('touchstart', onTouch);
    }, [p.audio]);

    const onCanvasUp = (e: React.PointerEvent) => {
      if (e.button > 0) return;
      if (touchTap.current && p.pointerZones && editable) {
        touchTap.current = null;
        if (moveNearest(localX(e.clientX), e.clientY)) p.onDragEnd?.();
      }
      const double = tap.current.up(Date.now(), e.clientX, e.clientY);
      if (!double) {
        firstMove.current = pressMove.current;
        pressMove.current = null;
      } else {
        // The double tap zooms: what its first tap moved goes back.
        const undo = firstMove.current;
        firstMove.current = null;
        pressMove.current = null;
        if (p.pointerZones && undo) {
          setMarker(undo.marker, undo.before);
          p.onDragEnd?.();
        }
      }
      if (double) p.onDoubleTap?.(Math.max(0, Math.min(1, localX(e.clientX) / W)));
    };

    const onHandleDown = (e: React.PointerEvent, m: MarkerId) => {
      e.stopPropagation();
      const partner = PARTNER[m];
      const pt = times[partner];
      const overlap =
        editableSet.has(partner) &&
        isSet(pt) &&
        Math.abs(timeToX(pt, g) - timeToX(times[m] ?? 0, g)) < 20;
      beginDrag(e, m, overlap);
      setHandleDrag(true);
    };

    if (!p.audio) {
      return (
        <div
          ref={box}
          style={{
            width: p.width ?? '100%',
            height,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            border: '1px solid var(--mantine-color-default-border)',
          }}
        >
          No audio
        </div>
      );
    }

    const handle = (m: MarkerId) => {
      const t = times[m];
      if (!editableSet.has(m) || !isSet(t)) return null;
      const x = timeToX(t, g);
      if ((x < -0.5 || x > W + 0.5) && dragging !== m) return null;
      const startSide = isStartSide(m);
      const top = m === 'loopStart' || m === 'loopEnd' ? above - 26 : above + H;
      const [lo, hi] = [
        clampMarker(m, -Infinity, times, duration),
        clampMarker(m, Infinity, times, duration),
      ];
      const hit = coarse ? { w: 48, h: 48 } : { w: 24, h: 30 };
      return (
        <div
          key={m}
          role="slider"
          tabIndex={0}
          aria-label={MARKER_NAMES[m]}
          aria-valuemin={lo}
          aria-valuemax={hi}
          aria-valuenow={t}
          aria-valuetext={`${t.toFixed(3)} seconds`}
          data-marker={m}
          onPointerDown={(e) => onHandleDown(e, m)}
          onPointerMove={(e) => moveDrag(e)}
          onKeyDown={(e) => {
            const k = handleKey(e.key, e.shiftKey);
            if (!k) return;
            e.preventDefault();
            handlers[m]?.(keyMove(m, k, times, g));
          }}
          onKeyUp={(e) => handleKey(e.key, e.shiftKey) && p.onDragEnd?.()}
          style={{
            position: 'absolute',
            left: inset + x + (startSide ? -hit.w : 0),
            top: top + (26 - hit.h) / 2,
            width: hit.w,
            height: hit.h,
            touchAction: 'none',
            cursor: 'ew-resize',
            display: 'flex',
            justifyContent: startSide ? 'flex-end' : 'flex-start',
            alignItems: 'center',
          }}
        >
          <div
            style={{
              width: 20,
              height: 26,
              borderRadius: 3,
              background: `var(${MARKER_TOKENS[m].token}, ${MARKER_TOKENS[m].fallback})`,
              transform: dragging === m ? 'scale(1.12)' : undefined,
              boxShadow: dragging === m ? '0 0 6px rgba(255,255,255,0.4)' : undefined,
            }}
          />
        </div>
      );
    };

    const rulerTop = above + H + (editable ? 34 : 4);
    const visibleEnd = Math.min(duration, (zoomStart + 1 / zoom) * duration);
    const visibleStart = zoomStart * duration;
    const totalHeight = editable ? rulerTop + (showRuler ? 16 : 0) + below : height;

    return (
      <div
        ref={box}
        data-testid="waveform-view"
        onWheel={(e) => {
          if (!p.onWheel) return;
          const f = localX(e.clientX) / W;
          p.onWheel(e.deltaX, e.deltaY, e.shiftKey, Math.max(0, Math.min(1, f)));
        }}
        style={{
          position: 'relative',
          width: p.width ?? '100%',
          height: Math.max(height, totalHeight),
          animation: p.playing ? 'kn-wave-pulse 1.5s ease-in-out infinite' : undefined,
        }}
      >
        <canvas
          ref={canvas}
          role="img"
          aria-label={`Waveform visualization, ${duration.toFixed(2)} seconds duration`}
          width={W}
          height={H}
          onPointerDown={onCanvasDown}
          onPointerMove={onCanvasMove}
          onPointerUp={onCanvasUp}
          onPointerLeave={() => setHover(null)}
          style={{
            position: 'absolute',
            left: inset,
            top: above,
            width: W,
            height: H,
            touchAction: editable ? 'pan-y' : undefined,
            cursor: p.cursor ?? (hover || dragging ? 'ew-resize' : undefined),
          }}
        />
        <canvas
          ref={heads}
          aria-hidden
          width={W}
          height={H}
          style={{ position: 'absolute', left: inset, top: above, pointerEvents: 'none' }}
        />
        {hover && !dragging && (
          <div
            style={{
              position: 'absolute',
              left: inset + hover.x,
              top: above - 30 < 0 ? 0 : above - 30,
              background: 'rgba(0,0,0,0.8)',
              color: 'white',
              fontSize: 11,
              padding: '1px 4px',
              borderRadius: 3,
              pointerEvents: 'none',
            }}
          >
            {MARKER_NAMES[hover.marker]}
          </div>
        )}
        {(['loopStart', 'loopEnd', 'start', 'end'] as MarkerId[]).map(handle)}
        {handleDrag && dragging && p.audio && (
          <Magnifier
            audio={p.audio}
            duration={duration}
            name={MARKER_NAMES[dragging]}
            colour={token(
              box.current,
              MARKER_TOKENS[dragging].token,
              MARKER_TOKENS[dragging].fallback,
            )}
            loopColour={token(
              box.current,
              MARKER_TOKENS.loopStart.token,
              MARKER_TOKENS.loopStart.fallback,
            )}
            time={times[dragging] ?? 0}
            loop={loopShown ? [times.loopStart!, times.loopEnd!] : null}
            zoom={zoom}
            zoomStart={zoomStart}
            viewWidth={W}
            {...viewBox()}
          />
        )}
        {showRuler && (
          <div
            aria-hidden
            style={{
              position: 'absolute',
              left: inset,
              width: W,
              top: rulerTop,
              display: 'flex',
              justifyContent: 'space-between',
              fontSize: 10,
              opacity: 0.7,
            }}
          >
            <span>{rulerLabel(visibleStart)}</span>
            <span>{rulerLabel((visibleStart + visibleEnd) / 2)}</span>
            <span>{rulerLabel(visibleEnd)}</span>
          </div>
        )}
      </div>
    );
  },
);
