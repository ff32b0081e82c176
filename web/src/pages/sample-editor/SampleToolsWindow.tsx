// The Sample Tools window: one sample's markers with their own undo steps, its previews, and
// the processing operations, each one undoable step of the document.
import {
  Button,
  Group,
  Modal,
  NumberInput,
  Paper,
  SegmentedControl,
  Select,
  Stack,
  Switch,
  Text,
} from '@mantine/core';
import { modals } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { bufferFromAsset, noteName, optimiseLoopPoints, type FadeCurve } from '../../audio';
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
import type { EditorStore } from '../../sampleEditor/editorStore';
import { FADE_CURVES } from '../../sampleEditor/bulkEdits';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import {
  atZeroCrossing,
  dragSnapDirection,
  entryUpdates,
  moveMarker,
  newMarkerHistory,
  openMarkers,
  recordDocumentStep,
  recordMarkers,
  redoTool,
  sameMarkers,
  setLoopEnabled,
  snapToZeroFrame,
  TOOL_MARKER_NAMES,
  undoTool,
  type MarkerHistory,
  type MarkerState,
  type ToolMarker,
} from '../../sampleEditor/markers';
import { entryAt, soundOf } from '../../sampleEditor/notePlayback';
import { editorPlayer } from '../../sampleEditor/player';
import { openChop } from '../../sampleEditor/chop/chopFlow';
import {
  checkActionList,
  runOperation,
  TOOL_GROUPS,
  TOOL_OPERATIONS,
  type OperationParams,
  type ToolOperationId,
  loopOptimisationRefusal,
} from '../../sampleEditor/toolOperations';

const OFFERED = TOOL_OPERATIONS;

type RunnableId = Exclude<ToolOperationId, 'chop' | 'optimiseLoop'>;

/** Runs one operation on an entry and records it as one step of the document. */
export async function applyToolOperation(
  store: EditorStore,
  index: number,
  id: RunnableId,
  markers: { inPoint: number; outPoint: number },
  params: OperationParams = {},
): Promise<boolean> {
  const doc = store.get().doc;
  const entry = entryAt(doc, index);
  if (!entry || !entry.audioBuffer) {
    notifications.show({ title: 'Sample Tools', message: 'Load a sample first.', color: 'red' });
    return false;
  }
  const hasLoop = entry.loopStart >= 0 && entry.loopEnd > entry.loopStart;
  const result = await runOperation(
    id,
    {
      entry,
      ...markers,
      loopPlayed: doc.mode !== 'kit' && (doc.mode === 'loop' || hasLoop),
      inKit: doc.mode === 'kit',
      naming: (n) => noteName(n, doc.midiNoteMapping),
    },
    params,
  );
  if (result.ok === 'unchanged') return false;
  if (result.ok === false) {
    notifications.show({
      title: result.title,
      message: result.message,
      color: result.colour ?? 'red',
    });
    return false;
  }
  const updates = { ...result.updates };
  if (result.audio) updates.audioBuffer = bufferFromAsset(result.audio);
  const actions = [
    { type: 'UPDATE_FILE' as const, index, updates, undoLabel: result.historyLabel },
    ...(result.rootNote !== undefined && doc.mode === 'pitched'
      ? [{ type: 'SET_ROOT_NOTE' as const, value: result.rootNote }]
      : []),
  ];
  if (actions.length === 1) store.dispatch(actions[0]);
  else store.dispatchBatch(actions, result.historyLabel);
  const entryAfter = store.get().history.past.at(-1);
  const id2 = notifications.show({
    title: result.toast.title,
    color: result.toast.colour,
    message: (
      <Group justify="space-between">
        <Text size="sm">{result.toast.message ?? ''}</Text>
        <Button
          size="compact-xs"
          variant="subtle"
          onClick={() => {
            notifications.hide(id2);
            store.undoIfLatest(entryAfter);
          }}
        >
          Undo
        </Button>
      </Group>
    ),
  });
  return true;
}

const toSeconds = (m: MarkerState, rate: number) => ({
  inPoint: m.inFrame / rate,
  outPoint: m.outFrame / rate,
});

interface WindowProps {
  index: number;
  onClose: () => void;
}

export function SampleToolsWindow(p: WindowProps) {
  const { state } = useMultisample();
  const entry = entryAt(state, p.index);
  if (!entry?.audioBuffer) return null;
  return <ToolsWindow {...p} />;
}

function ToolsWindow({ index, onClose }: WindowProps) {
  const { state, store } = useMultisample();
  const entry = entryAt(state, index)!;
  const buffer = entry.audioBuffer!;
  const rate = buffer.sampleRate;
  const length = buffer.length;
  const first = useMemo(() => buffer.getChannelData(0), [buffer]);
  const opened = useRef({ doc: store.get().doc, entry });
  const [markers, setMarkers] = useState<MarkerState>(() => openMarkers(entry, length, rate));
  const markersRef = useRef(markers);
  useLayoutEffect(() => {
    markersRef.current = markers;
  });
  const [history, setHistory] = useState<MarkerHistory>(() => newMarkerHistory(markers));
  const [zoom, setZoom] = useState<Zoom>({ level: 1, start: 0 });
  const [dialog, setDialog] = useState<RunnableId | null>(null);
  const [params, setParams] = useState<Required<OperationParams>>({
    normalise: { mode: 'peak', level: -1 },
    fade: { seconds: 0.01, curve: 'linear' },
    stretch: { factor: 1 },
    compressor: { threshold: -20, ratio: 4 },
    gate: { threshold: -40 },
    eq: { low: 0, mid: 0, high: 0, lowFreq: 120, midFreq: 1000, highFreq: 8000 },
  });
  const [playing, setPlaying] = useState<'selection' | 'loop' | null>(null);
  const [applied, setApplied] = useState(false);
  const [external, setExternal] = useState(false);
  const view = useRef<WaveformViewHandle>(null);
  const ourVersion = useRef(store.get().history.version);
  const mine = useRef(false);
  const asMine = async (fn: () => unknown) => {
    mine.current = true;
    try {
      await fn();
    } finally {
      mine.current = false;
      ourVersion.current = store.get().history.version;
    }
  };
  const noteId = useRef('sample-editor-0');

  useEffect(() => {
    checkActionList(
      'Sample Tools',
      OFFERED,
      Object.fromEntries(
        TOOL_GROUPS.map((g) => [g, OFFERED.filter((o) => o.group === g).map((o) => o.id)]),
      ),
    );
  }, []);

  // A change of the document's history from outside the window empties the marker history.
  useEffect(
    () =>
      store.subscribe(() => {
        const v = store.get().history.version;
        if (mine.current) ourVersion.current = v;
        else if (v !== ourVersion.current) {
          ourVersion.current = v;
          setExternal(true);
          setHistory((h) => newMarkerHistory(h.recorded));
        }
      }),
    [store],
  );

  // New audio (an operation) opens its markers afresh.
  const bufferRef = useRef(buffer);
  useEffect(() => {
    if (bufferRef.current === buffer) return;
    bufferRef.current = buffer;
    setMarkers((m) => {
      const next = openMarkers(entry, length, rate);
      return { ...next, snapToZero: m.snapToZero };
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [buffer]);

  const stopPlaying = () => {
    editorPlayer().stopNote(noteId.current);
    setPlaying(null);
  };
  useEffect(() => () => editorPlayer().stopNote(noteId.current), []);

  const play = async (kind: 'selection' | 'loop') => {
    if (playing) {
      const was = playing;
      stopPlaying();
      if (was === kind) return;
    }
    noteId.current = `sample-editor-${Date.now()}`;
    const s = toSeconds(markers, rate);
    const loopOn = markers.loopEnabled;
    const ok = await editorPlayer().play({
      noteId: noteId.current,
      buffer,
      startTime: s.inPoint,
      ...(kind === 'loop'
        ? {
            loop: true,
            loopOnRelease: false,
            loopStart: loopOn ? markers.loopStartFrame / rate : s.inPoint,
            loopEnd: loopOn ? markers.loopEndFrame / rate : s.outPoint,
          }
        : { duration: s.outPoint - s.inPoint }),
      ...soundOf(state),
      onEnded: () => setPlaying(null),
    });
    if (ok) setPlaying(kind);
  };

  const record = (next: MarkerState, label?: string) =>
    setHistory((h) => recordMarkers(h, next, label));

  const move = (which: ToolMarker, seconds: number, direction?: 1 | -1) => {
    setMarkers((m) => {
      let frame = Math.round(seconds * rate);
      if (m.snapToZero)
        frame = snapToZeroFrame(first, frame, direction ?? dragSnapDirection(frame, length));
      return moveMarker(m, which, frame, length);
    });
  };

  const runDoc = async (id: RunnableId) => {
    const before = markers;
    let ok = false;
    await asMine(async () => {
      ok = await applyToolOperation(store, index, id, toSeconds(markers, rate), params);
    });
    if (ok) {
      setApplied(true);
      const label = OFFERED.find((o) => o.id === id)?.label.replace('…', '') ?? id;
      setHistory((h) => recordDocumentStep(h, before, label));
    }
  };

  const optimiseLoop = () => {
    const s = markers.loopEnabled ? markers.loopStartFrame / rate : markers.inFrame / rate;
    const e = markers.loopEnabled ? markers.loopEndFrame / rate : markers.outFrame / rate;
    try {
      const r = optimiseLoopPoints(buffer, s, e);
      const unchanged = loopOptimisationRefusal(r);
      if (unchanged) {
        notifications.show({ title: 'Loop optimisation', message: unchanged, color: 'yellow' });
        return;
      }
      const next = setLoopEnabled(markers, true);
      let m = moveMarker(next, 'loopEnd', r.end.sampleIndex, length);
      m = moveMarker(m, 'loopStart', r.start.sampleIndex, length);
      setMarkers(m);
      record(m, 'Optimise Loop');
      notifications.show({
        title: 'Loop points optimised',
        message: 'Snapped the loop to the nearest clean zero crossings.',
      });
    } catch (err) {
      notifications.show({
        title: 'Loop optimisation',
        message:
          err instanceof Error && err.message
            ? err.message
            : 'Could not optimise the loop points for this sample.',
        color: 'red',
      });
    }
  };

  const undo = () => {
    const r = undoTool(history, markers);
    if (!r) {
      const top = store.get().history.past.at(-1);
      if (!external && top?.type === 'UPDATE_FILE') void asMine(() => store.undo());
      return;
    }
    if (r.document) void asMine(() => store.undo());
    setHistory(r.history);
    if (r.markers) setMarkers(r.markers);
  };
  const redo = () => {
    const r = redoTool(history, markers);
    if (!r) return;
    if (r.document) void asMine(() => store.redo());
    setHistory(r.history);
    if (r.markers) setMarkers(r.markers);
  };

  const unsaved = () => {
    const saved = openMarkers(entry, length, rate);
    return applied || !sameMarkers({ ...saved, snapToZero: markers.snapToZero }, markers);
  };

  const save = () => {
    const saved = openMarkers(entry, length, rate);
    if (!sameMarkers({ ...saved, snapToZero: markers.snapToZero }, markers))
      void asMine(() =>
        store.dispatch({
          type: 'UPDATE_FILE',
          index,
          updates: entryUpdates(markers, rate),
          undoLabel: 'Move Markers',
        }),
      );
    stopPlaying();
    onClose();
  };

  // Chop works on the sample as it is: marker moves are kept first, then this window gives way.
  const openChopWindow = () => {
    save();
    openChop({
      audio: buffer,
      name: entry.name,
      sampleIds: [entry.id],
      bitDepth: entry.originalBitDepth,
    });
  };

  const discard = () => {
    const o = opened.current;
    if (applied) {
      if (!external) store.dispatch({ type: 'RESTORE_STATE', state: o.doc });
      else if (o.entry)
        store.dispatch({
          type: 'UPDATE_FILE',
          index,
          updates: { ...o.entry },
          undoLabel: 'Discard Edits',
        });
    }
    stopPlaying();
    onClose();
  };

  const cancel = () => {
    if (!unsaved()) {
      stopPlaying();
      onClose();
      return;
    }
    modals.openConfirmModal({
      title: 'Discard Changes?',
      children: (
        <Text size="sm">You have unsaved changes to this sample. Discard them and close?</Text>
      ),
      labels: { confirm: 'Discard', cancel: 'Continue Editing' },
      confirmProps: { color: 'red' },
      onConfirm: discard,
    });
  };

  const keyRef = useRef<(e: React.KeyboardEvent) => void>(() => {});
  const onKey = (e: React.KeyboardEvent) => {
    const t = e.target as HTMLElement;
    if (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable) return;
    const k = e.key;
    if ((e.ctrlKey || e.metaKey) && k.toLowerCase() === 'z') {
      e.preventDefault();
      if (e.shiftKey) redo();
      else undo();
      return;
    }
    if ((e.ctrlKey || e.metaKey) && k.toLowerCase() === 'y') {
      e.preventDefault();
      redo();
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const lower = k.toLowerCase();
    if (lower === 'p') void play('selection');
    else if (lower === 'l') void play('loop');
    else if (k === '+' || k === '=') setZoom(zoomIn);
    else if (k === '-') setZoom(zoomOut);
    else if (k === '0') setZoom({ level: 1, start: 0 });
    else if (
      (k === 'ArrowLeft' || k === 'ArrowRight') &&
      zoom.level > 1 &&
      t.getAttribute('role') !== 'slider'
    )
      setZoom((z) => clampZoom(z.level, z.start + (k === 'ArrowLeft' ? -1 : 1) * (0.05 / z.level)));
    else {
      const op = OFFERED.find((o) => o.shortcut?.toLowerCase() === lower);
      if (!op) return;
      if (op.id === 'chop') openChopWindow();
      else if (op.opensDialog) setDialog(op.id as RunnableId);
      else void runDoc(op.id as RunnableId);
    }
  };

  useLayoutEffect(() => {
    keyRef.current = onKey;
  });
  const sec = toSeconds(markers, rate);
  const covered = markers.inFrame <= rate * 0.001 && markers.outFrame >= length - rate * 0.001;
  const timeText = (frame: number) => (frame / rate).toFixed(rate > 100000 ? 6 : 5);

  const markerRow = (which: ToolMarker, frame: number) => (
    <Group key={which} gap={4} wrap="nowrap">
      <Text size="xs" w={84}>
        {TOOL_MARKER_NAMES[which]}
      </Text>
      <Button
        size="compact-xs"
        variant="subtle"
        aria-label={`Move ${TOOL_MARKER_NAMES[which]} back one frame`}
        onClick={() => {
          const m = moveMarker(markers, which, frame - 1, length);
          setMarkers(m);
          record(m);
        }}
      >
        ‹
      </Button>
      <Text size="xs" ff="monospace">
        {timeText(frame)} s
      </Text>
      <Button
        size="compact-xs"
        variant="subtle"
        aria-label={`Move ${TOOL_MARKER_NAMES[which]} forward one frame`}
        onClick={() => {
          const m = moveMarker(markers, which, frame + 1, length);
          setMarkers(m);
          record(m);
        }}
      >
        ›
      </Button>
      {atZeroCrossing(first, frame) ? (
        <Text size="xs" c="dimmed">
          At zero crossing
        </Text>
      ) : (
        <Button
          size="compact-xs"
          variant="subtle"
          title="Moves the marker to the nearest zero crossing, so it doesn’t click."
          onClick={() => {
            const f = snapToZeroFrame(first, frame, 1);
            const b = snapToZeroFrame(first, frame, -1);
            const target =
              Math.abs(first[f] ?? 1) <= Math.abs(first[b] ?? 1) && f - frame <= rate * 0.01
                ? f
                : b;
            const m = moveMarker(markers, which, target, length);
            setMarkers(m);
            record(m, 'Snap to Zero');
          }}
        >
          Snap to Zero
        </Button>
      )}
    </Group>
  );

  const dialogPanel = dialog && (
    <Paper withBorder p="xs" aria-label="Operation settings">
      <Stack gap={6}>
        <Text size="sm" fw={600}>
          {OFFERED.find((o) => o.id === dialog)?.label}
        </Text>
        {dialog === 'normalise' && (
          <Group>
            <SegmentedControl
              size="xs"
              data={[
                { label: 'Peak', value: 'peak' },
                { label: 'RMS', value: 'rms' },
              ]}
              value={params.normalise.mode}
              onChange={(v) =>
                setParams((p) => ({
                  ...p,
                  normalise: { ...p.normalise, mode: v as 'peak' | 'rms' },
                }))
              }
            />
            <NumberInput
              size="xs"
              label="Level (dB)"
              min={-12}
              max={0}
              step={0.5}
              value={params.normalise.level}
              onChange={(v) =>
                typeof v === 'number' &&
                setParams((p) => ({ ...p, normalise: { ...p.normalise, level: v } }))
              }
            />
          </Group>
        )}
        {(dialog === 'fadeIn' || dialog === 'fadeOut') && (
          <Group>
            <NumberInput
              size="xs"
              label="Length (s)"
              min={0.001}
              max={10}
              step={0.01}
              decimalScale={3}
              value={params.fade.seconds}
              onChange={(v) =>
                typeof v === 'number' &&
                setParams((p) => ({ ...p, fade: { ...p.fade, seconds: v } }))
              }
            />
            <Select
              size="xs"
              label="Fade Curve"
              data={FADE_CURVES.map((c) => ({ ...c }))}
              value={params.fade.curve}
              allowDeselect={false}
              onChange={(v) =>
                v && setParams((p) => ({ ...p, fade: { ...p.fade, curve: v as FadeCurve } }))
              }
            />
          </Group>
        )}
        {dialog === 'timeStretch' && (
          <NumberInput
            size="xs"
            label="Factor"
            description="Above 1 is slower"
            min={0.5}
            max={2}
            step={0.01}
            decimalScale={2}
            value={params.stretch.factor}
            onChange={(v) =>
              typeof v === 'number' && setParams((p) => ({ ...p, stretch: { factor: v } }))
            }
          />
        )}
        {dialog === 'compressor' && (
          <Group>
            <NumberInput
              size="xs"
              label="Threshold (dB)"
              min={-60}
              max={0}
              value={params.compressor.threshold}
              onChange={(v) =>
                typeof v === 'number' &&
                setParams((p) => ({ ...p, compressor: { ...p.compressor, threshold: v } }))
              }
            />
            <NumberInput
              size="xs"
              label="Ratio"
              min={1}
              max={20}
              value={params.compressor.ratio}
              onChange={(v) =>
                typeof v === 'number' &&
                setParams((p) => ({ ...p, compressor: { ...p.compressor, ratio: v } }))
              }
            />
          </Group>
        )}
        {dialog === 'gate' && (
          <NumberInput
            size="xs"
            label="Threshold (dB)"
            min={-80}
            max={0}
            value={params.gate.threshold}
            onChange={(v) =>
              typeof v === 'number' && setParams((p) => ({ ...p, gate: { threshold: v } }))
            }
          />
        )}
        {dialog === 'eq' && (
          <Group>
            {(['low', 'mid', 'high'] as const).map((b) => (
              <NumberInput
                key={b}
                size="xs"
                w={90}
                label={`${b[0].toUpperCase()}${b.slice(1)} (dB)`}
                min={-12}
                max={12}
                step={0.5}
                value={params.eq[b]}
                onChange={(v) =>
                  typeof v === 'number' && setParams((p) => ({ ...p, eq: { ...p.eq, [b]: v } }))
                }
              />
            ))}
          </Group>
        )}
        <Group gap="xs">
          <Button
            size="compact-sm"
            onClick={() => {
              const id = dialog;
              setDialog(null);
              void runDoc(id);
            }}
          >
            Apply
          </Button>
          <Button size="compact-sm" variant="default" onClick={() => setDialog(null)}>
            Cancel
          </Button>
        </Group>
      </Stack>
    </Paper>
  );

  return (
    <Modal.Root opened onClose={cancel} size="xl" closeOnEscape={!dialog}>
      <Modal.Overlay />
      <Modal.Content
        data-allow-shortcuts="editor-undo"
        onKeyDown={(e: React.KeyboardEvent) => keyRef.current(e)}
      >
        <Modal.Header>
          <Modal.Title>Edit Sample: {entry.name}</Modal.Title>
          <Modal.CloseButton aria-label="Close Sample Editor" />
        </Modal.Header>
        <Modal.Body>
          <Stack gap="xs">
            <WaveformView
              onWheel={(dx, dy, shift, f) => setZoom((z) => wheelZoom(z, dx, dy, shift, f))}
              onDoubleTap={(f) => setZoom((z) => doubleTapZoom(z, f))}
              pointerZones
              ref={view}
              audio={buffer}
              height={200}
              inPoint={sec.inPoint}
              outPoint={sec.outPoint}
              loopStart={markers.loopEnabled ? markers.loopStartFrame / rate : undefined}
              loopEnd={markers.loopEnabled ? markers.loopEndFrame / rate : undefined}
              showLoop={markers.loopEnabled}
              zoom={zoom.level}
              zoomStart={zoom.start}
              playing={playing !== null}
              onInChange={(t) => move('in', t)}
              onOutChange={(t) => move('out', t)}
              onLoopStartChange={(t) => move('loopStart', t)}
              onLoopEndChange={(t) => move('loopEnd', t)}
              onDragEnd={() => record(markersRef.current)}
            />
            <ZoomScrollBar zoom={zoom} onChange={setZoom} />

            <Group gap="xs">
              <Switch
                size="xs"
                label="Loop"
                checked={markers.loopEnabled}
                onChange={(e) => {
                  const m = setLoopEnabled(markers, e.currentTarget.checked);
                  setMarkers(m);
                  record(m);
                }}
              />
              <Switch
                size="xs"
                label="Snap Markers to Zero Crossings"
                checked={markers.snapToZero}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  setMarkers((m) => ({ ...m, snapToZero: on }));
                }}
              />
              <Button size="compact-xs" variant="default" onClick={() => setZoom(zoomIn)}>
                Zoom In (+)
              </Button>
              <Button size="compact-xs" variant="default" onClick={() => setZoom(zoomOut)}>
                Zoom Out (-)
              </Button>
              <Button
                size="compact-xs"
                variant="default"
                onClick={() => setZoom({ level: 1, start: 0 })}
              >
                Show Whole Sample (0)
              </Button>
              <Text size="xs" c="dimmed" data-testid="tools-zoom">
                {zoom.level}x
              </Text>
            </Group>
            <Stack gap={2}>
              {markerRow('in', markers.inFrame)}
              {markerRow('out', markers.outFrame)}
              {markers.loopEnabled && markerRow('loopStart', markers.loopStartFrame)}
              {markers.loopEnabled && markerRow('loopEnd', markers.loopEndFrame)}
            </Stack>
            <Group gap="xs">
              <Button size="compact-sm" variant="light" onClick={() => void play('selection')}>
                {playing === 'selection' ? 'Stop' : 'Play Selection (P)'}
              </Button>
              <Button size="compact-sm" variant="light" onClick={() => void play('loop')}>
                {playing === 'loop' ? 'Stop' : 'Play Loop (L)'}
              </Button>
              <Button
                size="compact-sm"
                variant="default"
                disabled={history.undo.length === 0 && external}
                onClick={undo}
              >
                Undo
              </Button>
              <Button
                size="compact-sm"
                variant="default"
                disabled={history.redo.length === 0}
                onClick={redo}
              >
                Redo
              </Button>
            </Group>
            {TOOL_GROUPS.map((g) => (
              <Group key={g} gap={4} role="group" aria-label={g}>
                <Text size="xs" w={96} c="dimmed">
                  {g}
                </Text>
                {OFFERED.filter((o) => o.group === g).map((o) => {
                  const disabled = o.id === 'trimToMarkers' && covered;
                  return (
                    <Button
                      key={o.id}
                      size="compact-xs"
                      variant="default"
                      disabled={disabled}
                      title={disabled ? 'Move the start or end marker first.' : o.description}
                      onClick={() => {
                        if (o.id === 'optimiseLoop') optimiseLoop();
                        else if (o.id === 'chop') openChopWindow();
                        else if (o.opensDialog) setDialog(o.id as RunnableId);
                        else void runDoc(o.id as RunnableId);
                      }}
                    >
                      {o.label}
                    </Button>
                  );
                })}
              </Group>
            ))}
            {dialogPanel}
            <Group justify="flex-end">
              <Button variant="default" onClick={cancel}>
                Cancel
              </Button>
              <Button onClick={save}>Save</Button>
            </Group>
          </Stack>
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}
