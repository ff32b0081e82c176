// The single-sample panel: the sample's waveform with start, end (and in loop mode the loop)
// markers, its preview and loop preview with a playhead, zoom, and the tool row.
import { Badge, Button, Group, Paper, Stack, Text } from '@mantine/core';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { log } from '../../platform/log';
import { WaveformView, type WaveformViewHandle } from '../../platform/ui/WaveformView';
import {
  clampZoom,
  doubleTapZoom,
  wheelZoom,
  zoomIn,
  zoomOut,
  type Zoom,
} from '../../platform/ui/waveformModel';
import { ZoomScrollBar } from '../../platform/ui/ZoomScrollBar';
import { isSingleMode, SLOT_KEY } from '../../sampleEditor/document';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { previewBuffer, soundOf } from '../../sampleEditor/notePlayback';
import { editorPlayer } from '../../sampleEditor/player';
import { editorUsage } from '../../sampleEditor/usage';
import { useValue } from '../../platform/useValue';
import { stemsClient, stemsHooks } from '../../stems';
import { stageEditorSample } from '../../stems/sources';
import { playKeyBlocked } from './shortcuts';
import { SampleToolsWindow } from './SampleToolsWindow';
import { applyToolOperation } from './tools/applyToolOperation';

let previewCounter = 0;
let dragCounter = 0;

type Preview = { id: string; loop: boolean; startedAt: number; played: number; last: number };

export function SingleSamplePanel() {
  const m = useMultisample();
  const stems = useValue(stemsClient.state);
  const { state, dispatch } = m;
  const mode = state.mode;
  const entry = isSingleMode(mode) ? state[SLOT_KEY[mode]] : null;
  const view = useRef<WaveformViewHandle>(null);
  const [zoom, setZoom] = useState<Zoom>({ level: 1, start: 0 });
  const [preview, setPreview] = useState<Preview | null>(null);
  const [toolsOpen, setToolsOpen] = useState(false);
  const group = useRef(`marker-${++dragCounter}`);
  const previewRef = useRef(preview);
  useLayoutEffect(() => {
    previewRef.current = preview;
  });

  // Another sample starts at the whole view.
  const name = entry?.name;
  const [zoomedName, setZoomedName] = useState(name);
  if (zoomedName !== name) {
    setZoomedName(name);
    setZoom({ level: 1, start: 0 });
  }

  const stop = useCallback(() => {
    const p = previewRef.current;
    if (p) editorPlayer().stopNote(p.id);
    // Cleared at once, so a restart right after this call starts rather than toggles off.
    previewRef.current = null;
    setPreview(null);
    view.current?.updatePlayhead(null);
  }, []);

  const start = useCallback(
    async (loop: boolean) => {
      const p = previewRef.current;
      if (p) {
        stop();
        if (p.loop === loop) return;
      }
      if (!entry?.audioBuffer) return;
      const player = editorPlayer();
      player.stopAll();
      const id = `dropzone-${++previewCounter}`;
      try {
        const buffer = await previewBuffer(state, entry.audioBuffer);
        const out = entry.outPoint > entry.inPoint ? entry.outPoint : entry.duration;
        const hasLoop = entry.loopStart >= 0 && entry.loopEnd > entry.loopStart;
        const ok = await player.play({
          noteId: id,
          buffer,
          startTime: entry.inPoint,
          ...(loop
            ? {
                loop: true,
                loopStart: hasLoop ? entry.loopStart : entry.inPoint,
                loopEnd: hasLoop ? entry.loopEnd : out,
              }
            : { duration: out - entry.inPoint }),
          followPitch: mode === 'pitched',
          pitch: mode === 'pitched' ? state.globalParams.pitch : 0,
          ...soundOf(state),
          onEnded: () => {
            if (previewRef.current?.id === id) {
              setPreview(null);
              view.current?.updatePlayhead(null);
            }
          },
        });
        if (ok)
          setPreview({
            id,
            loop,
            startedAt: performance.now(),
            played: 0,
            last: performance.now(),
          });
      } catch (e) {
        log(
          'error',
          `${loop ? 'Error preparing loop preview:' : 'Error preparing preview:'} ${String(e)}`,
        );
      }
    },
    [entry, mode, state, stop],
  );

  // The playhead follows the preview once per frame at the note's current rate.
  useEffect(() => {
    if (!preview || !entry) return;
    let frame = 0;
    const tick = () => {
      const p = previewRef.current;
      if (!p) return;
      const now = performance.now();
      const rate = editorPlayer().rateOf(p.id) ?? 1;
      p.played += ((now - p.last) / 1000) * rate;
      p.last = now;
      const out = entry.outPoint > entry.inPoint ? entry.outPoint : entry.duration;
      let pos = entry.inPoint + p.played;
      if (p.loop) {
        const ls = entry.loopStart >= 0 ? entry.loopStart : entry.inPoint;
        const le = entry.loopEnd > ls ? entry.loopEnd : out;
        if (pos > ls && le > ls) pos = ls + ((p.played - (ls - entry.inPoint)) % (le - ls));
      } else if (pos >= out) {
        view.current?.updatePlayhead(null);
        return;
      }
      view.current?.updatePlayhead([{ position: pos, opacity: 1 }]);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [preview, entry]);

  // A playing preview restarts in the same form when the output depth or rate changes, so what
  // sounds is always the export's form.
  const form = `${state.outputSettings.bitDepth}/${state.outputSettings.sampleRate}`;
  const playedForm = useRef(form);
  useEffect(() => {
    if (playedForm.current === form) return;
    playedForm.current = form;
    const p = previewRef.current;
    if (!p) return;
    stop();
    void start(p.loop);
  }, [form, start, stop]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || e.repeat || toolsOpen) return;
      if (playKeyBlocked(e.target)) return;
      const k = e.key.toLowerCase();
      if (k === 'p') void start(false);
      else if (k === 'l') void start(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [start, toolsOpen]);

  useEffect(() => () => stop(), [stop]);

  const empty = !entry?.audioBuffer;
  useEffect(() => {
    if (empty && isSingleMode(mode)) editorUsage().emptyPanelShown(mode);
  }, [empty, mode]);

  if (!entry?.audioBuffer) return null;
  const d = entry.duration;
  const out = entry.outPoint > entry.inPoint ? entry.outPoint : d;
  const update = (updates: Partial<typeof entry>) =>
    dispatch({ type: 'UPDATE_FILE', index: 0, updates, undoGroup: group.current });
  const showLoop = mode === 'loop';
  const canTrim = entry.inPoint > 0.001 || out < d - 0.001;
  const demo = entry.file?.name && entry.name.startsWith('Demo');

  return (
    <Paper withBorder p="sm" aria-label="Sample" component="section">
      <Stack gap="xs">
        <Group justify="space-between">
          <Group gap="xs">
            <Text fw={600}>{entry.name}</Text>
            {state.deviceOrigin && <Badge>Slot {state.deviceOrigin.slot}</Badge>}
          </Group>
          <Text size="sm" c="dimmed">
            {demo ? 'Demo Sound • ' : ''}
            {d.toFixed(2)}s • {entry.originalSampleRate}Hz •{' '}
            {entry.originalChannels > 1 ? 'Stereo' : 'Mono'}
          </Text>
        </Group>
        <Group gap="xs">
          <Button size="compact-sm" variant="light" onClick={() => void start(false)}>
            {preview && !preview.loop ? 'Stop (P)' : 'Play (P)'}
          </Button>
          <Button size="compact-sm" variant="light" onClick={() => void start(true)}>
            {preview?.loop ? 'Stop loop (L)' : 'Loop (L)'}
          </Button>
          <Button
            size="compact-sm"
            variant="subtle"
            color="red"
            onClick={() => {
              stop();
              dispatch({ type: 'CLEAR_FILE' });
            }}
          >
            Clear Sample
          </Button>
        </Group>

        <WaveformView
          onWheel={(dx, dy, shift, f) => setZoom((z) => wheelZoom(z, dx, dy, shift, f))}
          onDoubleTap={(f) => setZoom((z) => doubleTapZoom(z, f))}
          ref={view}
          audio={entry.audioBuffer}
          height={200}
          inPoint={entry.inPoint}
          outPoint={out}
          loopStart={showLoop ? entry.loopStart : undefined}
          loopEnd={showLoop ? entry.loopEnd : undefined}
          showLoop={showLoop}
          zoom={zoom.level}
          zoomStart={zoom.start}
          playing={preview !== null}
          onInChange={(t) => update({ inPoint: t })}
          onOutChange={(t) => update({ outPoint: t })}
          onLoopStartChange={showLoop ? (t) => update({ loopStart: t }) : undefined}
          onLoopEndChange={showLoop ? (t) => update({ loopEnd: t }) : undefined}
          onDragEnd={() => {
            group.current = `marker-${++dragCounter}`;
            // A playing loop picks up the new loop points.
            if (previewRef.current?.loop) {
              stop();
              void start(true);
            }
          }}
        />
        <ZoomScrollBar zoom={zoom} onChange={setZoom} />

        <Group gap="md">
          <Text size="sm">In: {entry.inPoint.toFixed(3)}s</Text>
          <Text size="sm">Out: {out.toFixed(3)}s</Text>
          <Text size="sm">Duration: {(out - entry.inPoint).toFixed(3)}s</Text>
        </Group>
        <Group gap="xs">
          <Button size="compact-xs" variant="default" disabled={!m.canUndo} onClick={m.undo}>
            {m.undoDescription ? `Undo ${m.undoDescription}` : 'Nothing to undo'}
          </Button>
          <Button size="compact-xs" variant="default" disabled={!m.canRedo} onClick={m.redo}>
            {m.redoDescription ? `Redo ${m.redoDescription}` : 'Nothing to redo'}
          </Button>
          <Button
            size="compact-xs"
            variant="default"
            onClick={() => setZoom(zoomIn)}
            disabled={zoom.level >= 64}
          >
            Zoom In
          </Button>
          <Button
            size="compact-xs"
            variant="default"
            onClick={() => setZoom(zoomOut)}
            disabled={zoom.level <= 1}
          >
            Zoom Out
          </Button>
          <Button
            size="compact-xs"
            variant="default"
            onClick={() => setZoom(clampZoom(1, 0))}
            disabled={zoom.level <= 1}
          >
            Show Whole Sample
          </Button>
          <Text size="xs" c="dimmed">
            {Math.round(zoom.level * 100) / 100}x
          </Text>
          <Button size="compact-xs" variant="light" onClick={() => setToolsOpen(true)}>
            Sample Tools
          </Button>
          <Button
            size="compact-xs"
            variant="light"
            disabled={!canTrim}
            title={canTrim ? undefined : 'Move the start or end marker first.'}
            onClick={() =>
              void applyToolOperation(m.store, 0, 'trimToMarkers', {
                inPoint: entry.inPoint,
                outPoint: out,
              })
            }
          >
            Trim to Markers
          </Button>
          {stems.modelStatus?.sidecar_available !== false && (
            <Button
              size="compact-xs"
              variant="light"
              disabled={stems.job !== null}
              onClick={() =>
                void stageEditorSample([entry]).then((staged) => {
                  if (!staged) return;
                  // The split of this sample is asked for, not the last result.
                  stemsClient.resetResult();
                  stemsHooks.openPage();
                })
              }
            >
              Extract Stems
            </Button>
          )}
        </Group>
      </Stack>
      {toolsOpen && <SampleToolsWindow index={0} onClose={() => setToolsOpen(false)} />}
    </Paper>
  );
}
