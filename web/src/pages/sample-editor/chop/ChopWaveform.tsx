// The waveform with the slice handles: drag, touch zoom and pan, the loupe and the handle keys.
import { Box } from '@mantine/core';
import { Magnifier } from '../../../platform/ui/Magnifier';
import type { MouseEvent } from 'react';
import { addMarker } from '../../../sampleEditor/chop/sliceModel';
import { VIEW_COLUMNS, SMALLEST_VIEW } from './chopWindowModel';
import type { ChopWindowModel } from './useChopWindow';

export function ChopWaveform({ chop }: { chop: ChopWindowModel }) {
  const {
    destination,
    length,
    editor,
    waveformRef,
    sources,
    setSelected,
    setFocusHandle,
    focusOn,
    setMenuFor,
    view,
    setView,
    handleRefs,
    playheadRef,
    apply,
    frameAt,
    peakPath,
    xOf,
    handles,
    sliceNumberOf,
    nameOf,
    moveHandle,
    drag,
    dragging,
    setDragging,
    dragAt,
    touches: touchesRef,
    gesture: gestureRef,
    swallowClick: swallowClickRef,
    restartGesture,
    onTouchMove,
    frameAtX,
    audio,
    rate,
    onHandleKey,
    selectedSlice,
  } = chop;
  /** The close view of the waveform around a dragged handle. */
  const loupe = (id: string, box: DOMRect) => {
    const frame = handles.find((h) => h.id === id)?.frame;
    if (frame === undefined || length <= 0) return null;
    return (
      <Magnifier
        audio={audio}
        duration={length / rate}
        name={nameOf(id)}
        colour={id.startsWith('trim') ? 'orange' : 'yellow'}
        loopColour="yellow"
        time={frame / rate}
        loop={null}
        zoom={length / view.span}
        zoomStart={view.start / length}
        viewWidth={box.width}
        view={{ left: box.left, top: box.top, right: box.right }}
        markerX={box.left + (xOf(frame) / 100) * box.width}
      />
    );
  };
  return (
    <>
      <Box
        ref={waveformRef}
        data-testid="chop-waveform"
        onWheel={(e) => {
          const box = e.currentTarget.getBoundingClientRect();
          if (e.ctrlKey || e.metaKey) {
            const factor = Math.exp(-0.0025 * e.deltaY);
            const at = frameAtX(e.clientX);
            setView((v) => {
              const span = Math.max(SMALLEST_VIEW, Math.min(length, Math.round(v.span / factor)));
              const start = at - ((at - v.start) / v.span) * span;
              return { span, start: Math.max(0, Math.min(length - span, Math.round(start))) };
            });
          } else if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
            const px = e.shiftKey && e.deltaX === 0 ? e.deltaY : e.deltaX;
            const frames = box.width > 0 ? (px * view.span) / box.width : 0;
            setView((v) => ({
              span: v.span,
              start: Math.max(0, Math.min(length - v.span, Math.round(v.start + frames))),
            }));
          }
        }}
        pos="relative"
        h={140}
        style={{ cursor: 'crosshair', userSelect: 'none', touchAction: 'none' }}
        onPointerDown={(e) => {
          if (e.pointerType !== 'touch') return;
          touchesRef.current.set(e.pointerId, {
            x0: e.clientX,
            y0: e.clientY,
            x: e.clientX,
            y: e.clientY,
          });
          if (touchesRef.current.size === 1) gestureRef.current = null;
          restartGesture();
        }}
        onPointerMove={(e) => {
          if (e.pointerType === 'touch') onTouchMove(e.pointerId, e.clientX, e.clientY);
        }}
        onPointerUp={(e) => {
          if (!touchesRef.current.delete(e.pointerId)) return;
          // A pinch or pan is not a tap: its click places no marker.
          if (gestureRef.current?.moved) swallowClickRef.current = true;
          if (touchesRef.current.size > 0) restartGesture();
          else gestureRef.current = null;
        }}
        onPointerCancel={(e) => {
          touchesRef.current.delete(e.pointerId);
          if (touchesRef.current.size === 0) gestureRef.current = null;
        }}
        onClick={(e: MouseEvent<HTMLElement>) => {
          if (swallowClickRef.current) {
            swallowClickRef.current = false;
            return;
          }
          if ((e.target as HTMLElement).closest('button')) return;
          apply(
            addMarker(editor, sources, frameAt(e), {
              exact: e.altKey,
              cap: { count: destination.cap, block: false },
            }),
          );
        }}
      >
        <svg
          width="100%"
          height="100%"
          viewBox={`0 0 ${VIEW_COLUMNS} 100`}
          preserveAspectRatio="none"
          aria-hidden
        >
          <rect width={VIEW_COLUMNS} height="100" fill="var(--kn-waveform-bg, #111)" />
          <path d={peakPath} stroke="var(--mantine-primary-color-filled)" fill="none" />
          {selectedSlice && (
            <rect
              x={(xOf(selectedSlice.start) / 100) * VIEW_COLUMNS}
              width={((selectedSlice.end - selectedSlice.start) / view.span) * VIEW_COLUMNS}
              height="100"
              fill="white"
              opacity={0.08}
            />
          )}
        </svg>
        <div
          ref={playheadRef}
          data-testid="chop-playhead"
          aria-hidden
          style={{
            display: 'none',
            position: 'absolute',
            top: 0,
            bottom: 0,
            width: 2,
            marginLeft: -1,
            background: 'var(--kn-playhead, #22C55E)',
            pointerEvents: 'none',
          }}
        />
        {handles
          .filter((h) => h.frame >= view.start && h.frame <= view.start + view.span)
          .map((h) => (
            <button
              key={h.id}
              type="button"
              ref={(el) => {
                if (el) handleRefs.current.set(h.id, el);
                else handleRefs.current.delete(h.id);
              }}
              aria-label={nameOf(h.id)}
              data-handle={h.id}
              data-frame={h.frame}
              onFocus={() => {
                setFocusHandle(h.id);
                const n = sliceNumberOf(h.id);
                if (h.id !== 'trim-end' && n > 0) setSelected(n - 1);
              }}
              onKeyDown={(e) => onHandleKey(e, h.id, h.frame)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenuFor(h.id);
              }}
              onPointerDown={(e) => {
                e.stopPropagation();
                e.currentTarget.setPointerCapture?.(e.pointerId);
                drag.current = { id: h.id, pointer: e.pointerId };
                dragAt(h.id);
              }}
              onPointerMove={(e) => {
                const d = drag.current;
                if (!d || d.pointer !== e.pointerId) return;
                d.id = moveHandle(d.id, frameAtX(e.clientX));
                dragAt(d.id);
              }}
              onPointerUp={() => {
                const d = drag.current;
                drag.current = null;
                setDragging(null);
                if (d) focusOn(d.id);
              }}
              onPointerCancel={() => {
                drag.current = null;
                setDragging(null);
              }}
              style={{
                position: 'absolute',
                top: 0,
                bottom: 0,
                left: `calc(${xOf(h.frame)}% - 3px)`,
                width: 6,
                padding: 0,
                border: 0,
                background: h.id.startsWith('trim') ? 'orange' : 'yellow',
                opacity: 0.8,
                cursor: 'ew-resize',
              }}
            />
          ))}
        {dragging && loupe(dragging.id, dragging.box)}
      </Box>
    </>
  );
}
