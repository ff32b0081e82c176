// Sample Tools' state and flows: the markers with their own undo steps, previews, the
// operations as steps of the document, the keys, and Save, Cancel and Discard, handed to the
// window's sections.
import { Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { optimiseLoopPoints } from '../../../audio';
import type { WaveformViewHandle } from '../../../platform/ui/WaveformView';
import { clampZoom, zoomIn, zoomOut, type Zoom } from '../../../platform/ui/waveformModel';
import { useMultisample } from '../../../sampleEditor/MultisampleContext';
import {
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
  undoTool,
  type MarkerHistory,
  type MarkerState,
  type ToolMarker,
} from '../../../sampleEditor/markers';
import { entryAt, soundOf } from '../../../sampleEditor/notePlayback';
import { editorPlayer } from '../../../sampleEditor/player';
import { openChop } from '../../../sampleEditor/chop/chopFlow';
import {
  checkActionList,
  loopOptimisationRefusal,
  TOOL_GROUPS,
  type OperationParams,
  type ToolOperationId,
} from '../../../sampleEditor/toolOperations';
import { isTyping } from '../chop/chopWindowModel';
import { applyToolOperation } from './applyToolOperation';
import {
  DEFAULT_PARAMS,
  loopSeconds,
  nearestZeroFrame,
  OFFERED,
  stepLabel,
  toSeconds,
  type RunnableId,
} from './sampleToolsModel';

export function useSampleToolsWindow(index: number, onClose: () => void) {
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
  const [params, setParams] = useState<Required<OperationParams>>(DEFAULT_PARAMS);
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
    const loop = loopSeconds(markers, rate);
    const ok = await editorPlayer().play({
      noteId: noteId.current,
      buffer,
      startTime: s.inPoint,
      ...(kind === 'loop'
        ? { loop: true, loopOnRelease: false, loopStart: loop.start, loopEnd: loop.end }
        : { duration: s.outPoint - s.inPoint }),
      ...soundOf(state),
      onEnded: () => setPlaying(null),
    });
    if (ok) setPlaying(kind);
  };

  const record = (next: MarkerState, label?: string) =>
    setHistory((h) => recordMarkers(h, next, label));

  /** Sets the markers and records them as one undo step of the window. */
  const setRecorded = (next: MarkerState, label?: string) => {
    setMarkers(next);
    record(next, label);
  };

  const move = (which: ToolMarker, seconds: number, direction?: 1 | -1) => {
    setMarkers((m) => {
      let frame = Math.round(seconds * rate);
      if (m.snapToZero)
        frame = snapToZeroFrame(first, frame, direction ?? dragSnapDirection(frame, length));
      return moveMarker(m, which, frame, length);
    });
  };

  const nudge = (which: ToolMarker, frame: number, step: 1 | -1) =>
    setRecorded(moveMarker(markers, which, frame + step, length));

  const snapMarkerToZero = (which: ToolMarker, frame: number) =>
    setRecorded(
      moveMarker(markers, which, nearestZeroFrame(first, frame, rate), length),
      'Snap to Zero',
    );

  const setLoop = (on: boolean) => setRecorded(setLoopEnabled(markers, on));
  const setSnap = (on: boolean) => setMarkers((m) => ({ ...m, snapToZero: on }));

  const runDoc = async (id: RunnableId) => {
    const before = markers;
    let ok = false;
    await asMine(async () => {
      ok = await applyToolOperation(store, index, id, toSeconds(markers, rate), params);
    });
    if (ok) {
      setApplied(true);
      setHistory((h) => recordDocumentStep(h, before, stepLabel(id)));
    }
  };

  const optimiseLoop = () => {
    const { start, end } = loopSeconds(markers, rate);
    try {
      const r = optimiseLoopPoints(buffer, start, end);
      const unchanged = loopOptimisationRefusal(r);
      if (unchanged) {
        notifications.show({ title: 'Loop optimisation', message: unchanged, color: 'yellow' });
        return;
      }
      const next = setLoopEnabled(markers, true);
      let m = moveMarker(next, 'loopEnd', r.end.sampleIndex, length);
      m = moveMarker(m, 'loopStart', r.start.sampleIndex, length);
      setRecorded(m, 'Optimise Loop');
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

  /** An operation's button or key: Chop and Optimise Loop act here, the rest run or ask first. */
  const chooseOperation = (id: ToolOperationId) => {
    const op = OFFERED.find((o) => o.id === id);
    if (id === 'optimiseLoop') optimiseLoop();
    else if (id === 'chop') openChopWindow();
    else if (op?.opensDialog) setDialog(id);
    else void runDoc(id);
  };

  const applyDialog = () => {
    const id = dialog;
    if (!id) return;
    setDialog(null);
    void runDoc(id);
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

  const keyRef = useRef<(e: KeyboardEvent) => void>(() => {});
  const onKey = (e: KeyboardEvent) => {
    if (isTyping(e)) return;
    const t = e.target as HTMLElement;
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
      if (op) chooseOperation(op.id);
    }
  };
  useLayoutEffect(() => {
    keyRef.current = onKey;
  });
  const onKeyDown = (e: KeyboardEvent) => keyRef.current(e);

  return {
    entry,
    buffer,
    rate,
    length,
    first,
    markers,
    markersRef,
    history,
    external,
    zoom,
    setZoom,
    dialog,
    setDialog,
    params,
    setParams,
    playing,
    view,
    play,
    move,
    record,
    nudge,
    snapMarkerToZero,
    setLoop,
    setSnap,
    undo,
    redo,
    chooseOperation,
    applyDialog,
    save,
    cancel,
    onKeyDown,
  };
}

export type SampleToolsWindowModel = ReturnType<typeof useSampleToolsWindow>;
