// The chop window's state and actions: the slice editor, analysis, audition, the handles'
// gestures, the keep list and the send, handed to the window's sections.
import { Button, Group, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import { useMediaQuery, useReducedMotion } from '@mantine/hooks';
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import {
  readAudio,
  selectOnsets,
  snapFrameToZeroCrossing,
  type OnsetAnalysis,
} from '../../../audio';
import { ChopAnalyser } from '../../../sampleEditor/chop/analysisClient';
import { isNativeShell } from '../../../platform/bridge';
import {
  EXPORT_ZIP_LIMIT,
  exportFailureNotice,
  folderSaveNotice,
  saveExportedFile,
  saveFilesToFolder,
  zipFallback,
} from '../../../platform/exportSaving';
import { modelFromName } from '../../../sampler/models';
import { useOptionalDeviceConnection } from '../../../shell/device/DeviceConnectionProvider';
import { useMultisample } from '../../../sampleEditor/MultisampleContext';
import { editorPlayer } from '../../../sampleEditor/player';
import {
  auditionFrame,
  isTap,
  panView,
  pinchView,
  playheadDue,
  playheadShown,
  type Audition,
  type ChopView,
} from '../../../sampleEditor/chop/chopView';
import { tempoFromFileName } from '../../../sampleEditor/rootNote';
import {
  chopAgain,
  commitToList,
  logExportFailure,
  openChop,
  sampleToolHint,
  sliceFiles,
  tooManyToExport,
  ZIP_TOO_LARGE,
  zipNameOf,
  type ChopRequest,
} from '../../../sampleEditor/chop/chopFlow';
import {
  defaultDestination,
  DESTINATION_KEY,
  destinationsFor,
  LAST_MODEL_KEY,
  readStoredDestination,
  replaceQuestion,
  takesMultisamples,
  targetModel,
  type DestinationId,
} from '../../../sampleEditor/chop/destinations';
import {
  commitBlock,
  countText,
  keptFlags,
  sliceStrength,
  type KeepPolicy,
} from '../../../sampleEditor/chop/keepList';
import {
  changeSettings,
  deleteHandle,
  handleName,
  keyTarget,
  markersOf,
  moveMarker,
  moveTrim,
  newSliceEditor,
  offeredBars,
  slicesOf,
  type EditResult,
  type SliceEditorState,
  type SliceSources,
} from '../../../sampleEditor/chop/sliceModel';
import {
  freeSlotCount,
  sendSlicesToDevice,
  type SliceSendResult,
} from '../../../sampleEditor/send/sendSlices';
import {
  CHECKING_FREE_SLOTS,
  destinationText,
  FREE_SLOTS_UNREADABLE,
  yourDevice,
} from '../../../sampleEditor/send/slices';
import {
  DRUM_LABELS,
  VIEW_COLUMNS,
  SMALLEST_VIEW,
  clockNow,
  LABEL_DELAY_MS,
  SPOKEN_DELAY_MS,
  nextSerial,
  readStorage,
  audioIdOf,
  keptSlicesOf,
  maxSecondsFor,
  peaksPath,
  viewPeaks,
} from './chopWindowModel';
import { askSendSlices } from './askSendSlices';

export function useChopWindow(request: ChopRequest, onClose: () => void) {
  const { store, state: doc, maxDuration } = useMultisample();
  const connection = useOptionalDeviceConnection();
  const device = connection?.state.currentDevice;
  const connected = device
    ? (modelFromName(device.product) ?? modelFromName(device.name) ?? undefined)
    : undefined;
  const model = targetModel(connected, doc.deviceOrigin?.deviceModel, readStorage(LAST_MODEL_KEY));
  // Sending to free slots needs the device connection; without one that destination is hidden.
  const canSend = connection !== null;
  const destinations = useMemo(
    () =>
      destinationsFor(model, destinationText(model ?? null, 0, '').description).filter(
        (d) => canSend || d.id !== 'device',
      ),
    [model, canSend],
  );
  const [destinationId, setDestinationId] = useState<DestinationId>(() => {
    const d = defaultDestination(
      model,
      doc.mode,
      readStoredDestination(readStorage(DESTINATION_KEY)),
    );
    return d === 'device' && !canSend ? 'export' : d;
  });
  const destination = destinations.find((d) => d.id === destinationId) ?? destinations[0];
  // Drum labels only when the window opens on a kit for a model that takes one.
  const [labelStyle] = useState(() =>
    destinationId === 'kit' && takesMultisamples(model) ? 'drums' : 'editable',
  );

  const audio = request.audio;
  const rate = audio.sampleRate;
  const length = audio.length;
  // A view of the editor's buffer: nothing here writes it, and a copy of a long sample would
  // hold the page up.
  const asset = useMemo(() => readAudio(audio), [audio]);
  const [analysis, setAnalysis] = useState<OnsetAnalysis | null>(null);
  const [editor, setEditor] = useState<SliceEditorState>(() => newSliceEditor(length, rate));
  // The latest state for moves that follow each other faster than renders (drags, key repeat).
  const editorRef = useRef(editor);
  useLayoutEffect(() => {
    editorRef.current = editor;
  });
  const waveformRef = useRef<HTMLDivElement>(null);
  const compact = useMediaQuery('(max-width: 767px), (max-height: 500px), (pointer: coarse)');
  // A typed, tapped or bar-derived tempo is the user's: a later estimate leaves it alone.
  const tempoChosen = useRef(false);
  const setTempoChosen = (v: boolean) => {
    tempoChosen.current = v;
  };
  const [taps, setTaps] = useState<number[]>([]);

  // Onsets, tempo and drum classes are worked out in a worker: the window opens and answers at
  // once, and shows how far the analysis is.
  const analyser = useRef<ChopAnalyser | null>(null);
  const [progress, setProgress] = useState<number | null>(0);
  useEffect(() => {
    const worker = new ChopAnalyser(audio);
    analyser.current = worker;
    let live = true;
    worker
      .analyse((f) => live && setProgress(f))
      .then(({ analysis: a, bpm: estimated }) => {
        if (!live) return;
        const bpm = tempoFromFileName(request.name) ?? estimated;
        setAnalysis(a);
        if (!tempoChosen.current && bpm >= 20 && bpm <= 400)
          setEditor((e) => ({ ...e, settings: { ...e.settings, bpm } }));
      })
      .catch(() => {})
      .finally(() => live && setProgress(null));
    return () => {
      live = false;
      analyser.current = null;
      worker.close();
    };
  }, [audio, request.name]);

  const sources: SliceSources = useMemo(
    () => ({
      // Phones and tablets square the slider value: their sliders are coarse near the top.
      onsetsAt: (s) => (analysis ? selectOnsets(analysis, compact ? s * s : s) : []),
      snap: (f) => snapFrameToZeroCrossing(asset, f),
    }),
    [analysis, asset, compact],
  );
  const markers = useMemo(() => markersOf(editor, sources), [editor, sources]);
  const slices = useMemo(() => slicesOf(editor, markers), [editor, markers]);
  const strengths = useMemo(
    () => slices.map((s) => sliceStrength(asset.channels, rate, s)),
    [slices, asset, rate],
  );

  const [policy, setPolicy] = useState<KeepPolicy>('strongest');
  const [choices, setChoices] = useState<Map<number, boolean>>(new Map());
  const kept = keptFlags(slices, strengths, destination.cap, policy, choices);
  const [names, setNames] = useState<Map<string, string>>(new Map());
  const [drumLabels, setDrumLabels] = useState<Map<string, string>>(new Map());
  useEffect(() => {
    if (labelStyle !== 'drums') return;
    let live = true;
    const t = setTimeout(() => {
      analyser.current
        ?.drumTypes(slices.map((s) => s.start))
        .then((types) => {
          if (live)
            setDrumLabels(new Map(slices.map((s, i) => [s.key, DRUM_LABELS[types[i] ?? 'other']])));
        })
        .catch(() => {});
    }, LABEL_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [labelStyle, slices]);
  const labelOf = (key: string) => names.get(key) ?? drumLabels.get(key);

  const [selected, setSelected] = useState(0);
  const [focusHandle, setFocusHandle] = useState<string | null>(null);
  // Keys, deletes and drags take the focus along; typing a position keeps it in the field.
  const wantFocus = useRef(false);
  const focusOn = (id: string | null) => {
    wantFocus.current = true;
    setFocusHandle(id);
  };
  const [refusal, setRefusal] = useState<string | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [loop, setLoop] = useState(false);
  const [playing, setPlaying] = useState<number | null>(null);
  const [view, setView] = useState({ start: 0, span: length });
  const [busy, setBusy] = useState(false);
  const stopSending = useRef(false);
  const [stopping, setStopping] = useState(false);
  const [sendProgress, setSendProgress] = useState<{ line: string; bar: string } | null>(null);
  const [sendResult, setSendResult] = useState<SliceSendResult | null>(null);
  // The free slots of the connected EP, read when the window opens and again after each run.
  const [freeLine, setFreeLine] = useState(CHECKING_FREE_SLOTS);
  const controller = connection?.controller;
  const product = device?.product ?? null;
  const deviceSerial = device?.serial ?? null;
  useEffect(() => {
    if (!controller || !deviceSerial || !destinations.some((d) => d.id === 'device')) return;
    let live = true;
    freeSlotCount(controller)
      .then((n) => live && setFreeLine(destinationText(model ?? null, n, yourDevice(product)).free))
      .catch(() => live && setFreeLine(FREE_SLOTS_UNREADABLE));
    return () => {
      live = false;
    };
  }, [controller, deviceSerial, product, model, destinations, sendResult]);
  const noteId = useRef('chop-0');
  const handleRefs = useRef(new Map<string, HTMLButtonElement>());
  const audition = useRef<Audition | null>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const reducedMotion = useReducedMotion();
  const viewRef = useRef(view);
  useLayoutEffect(() => {
    viewRef.current = view;
  });

  useEffect(() => () => editorPlayer().stopNote(noteId.current), []);
  useEffect(() => {
    if (focusHandle && wantFocus.current) handleRefs.current.get(focusHandle)?.focus();
    wantFocus.current = false;
  }, [focusHandle, markers]);

  const apply = (r: EditResult) => {
    if (r.ok) {
      setEditor(r.state);
      setRefusal(null);
    } else if (r.reason) setRefusal(r.reason);
  };
  const settings = (patch: Parameters<typeof changeSettings>[1]) =>
    setEditor((s) => changeSettings(s, patch));

  const stop = () => {
    editorPlayer().stopNote(noteId.current);
    audition.current = null;
    setPlaying(null);
  };
  const play = async (i: number, looped = loop) => {
    const slice = slices[i];
    if (!slice) return;
    editorPlayer().stopNote(noteId.current);
    noteId.current = `chop-${nextSerial()}`;
    const startTime = slice.start / rate;
    const endTime = slice.end / rate;
    audition.current = null;
    const askedAt = clockNow();
    const ok = await editorPlayer().play({
      noteId: noteId.current,
      buffer: audio,
      startTime,
      ...(looped
        ? { loop: true, loopOnRelease: false, loopStart: startTime, loopEnd: endTime }
        : { duration: endTime - startTime }),
      onEnded: () => {
        audition.current = null;
        setPlaying(null);
      },
    });
    if (!ok) return;
    const startedAt = clockNow();
    // A sound that took too long to start gets no playhead rather than one running ahead of it.
    if (playheadShown(askedAt, startedAt))
      audition.current = {
        start: slice.start,
        end: slice.end,
        looped,
        rate: rate * (editorPlayer().rateOf(noteId.current) ?? 1),
        startedAt,
      };
    setPlaying(i);
  };

  // The playhead is moved on its own element, so following playback never re-renders the window.
  useEffect(() => {
    if (playing === null) return;
    let frame = 0;
    let drawn: number | null = null;
    const tick = () => {
      const now = performance.now();
      const el = playheadRef.current;
      const a = audition.current;
      if (el && playheadDue(drawn, now, reducedMotion === true)) {
        drawn = now;
        const at = a ? auditionFrame(a, now) : null;
        const v = viewRef.current;
        const inView = at !== null && at >= v.start && at <= v.start + v.span;
        el.style.display = inView ? 'block' : 'none';
        if (inView) el.style.left = `${((at - v.start) / v.span) * 100}%`;
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    const el = playheadRef.current;
    return () => {
      cancelAnimationFrame(frame);
      if (el) el.style.display = 'none';
    };
  }, [playing, reducedMotion]);

  const selectSlice = (i: number) => {
    setSelected(i);
    const s = slices[i];
    if (s && (s.start < view.start || s.end > view.start + view.span))
      setView((v) => ({
        span: v.span,
        start: Math.max(0, Math.min(length - v.span, s.start)),
      }));
  };

  // View
  const frameAt = (e: MouseEvent<HTMLElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const fraction = box.width > 0 ? (e.clientX - box.left) / box.width : 0;
    return view.start + fraction * view.span;
  };
  const zoom = (factor: number) =>
    setView((v) => {
      const span = Math.max(SMALLEST_VIEW, Math.min(length, Math.round(v.span / factor)));
      const centre = v.start + v.span / 2;
      return { span, start: Math.max(0, Math.min(length - span, Math.round(centre - span / 2))) };
    });
  const peaks = useMemo(() => viewPeaks(asset.channels, view, length), [asset, view, length]);
  const peakPath = useMemo(() => peaksPath(peaks), [peaks]);
  const xOf = (frame: number) => ((frame - view.start) / view.span) * 100;

  const handles = [
    { id: 'trim-start', frame: editor.trim.start },
    ...markers.map((m) => ({ id: m.id, frame: m.frame })),
    { id: 'trim-end', frame: editor.trim.end },
  ];
  const sliceNumberOf = (id: string) =>
    id === 'trim-end' ? slices.length : slices.findIndex((s) => s.startHandle === id) + 1;
  const nameOf = (id: string) => handleName(id, sliceNumberOf);

  /** Moves a handle and gives its id afterwards: a moved automatic marker becomes manual. */
  const moveHandle = (id: string, to: number): string => {
    const current = editorRef.current;
    const trim = id === 'trim-start' || id === 'trim-end';
    const r = trim
      ? moveTrim(current, id === 'trim-start' ? 'start' : 'end', to)
      : moveMarker(current, sources, id, to);
    if (!r.ok) return id;
    editorRef.current = r.state;
    apply(r);
    return trim || current.manual.some((m) => m.id === id) ? id : `m${current.nextManual}`;
  };
  const drag = useRef<{ id: string; pointer: number } | null>(null);
  // The handle being dragged, for the loupe.
  const [dragging, setDragging] = useState<{ id: string; box: DOMRect } | null>(null);
  const dragAt = (id: string) => {
    const box = waveformRef.current?.getBoundingClientRect();
    setDragging(box ? { id, box } : null);
  };
  // Touches on the waveform: where each began and the view then, for pinch and pan.
  const touches = useRef(new Map<number, { x0: number; y0: number; x: number; y: number }>());
  const gesture = useRef<{ view: ChopView; moved: boolean } | null>(null);
  const swallowClick = useRef(false);
  const restartGesture = () => {
    for (const t of touches.current.values()) {
      t.x0 = t.x;
      t.y0 = t.y;
    }
    gesture.current = { view: viewRef.current, moved: gesture.current?.moved ?? false };
  };
  const onTouchMove = (id: number, x: number, y: number) => {
    const t = touches.current.get(id);
    const g = gesture.current;
    const box = waveformRef.current?.getBoundingClientRect();
    if (!t || !g || !box) return;
    t.x = x;
    t.y = y;
    const points = [...touches.current.values()];
    if (!points.every((p) => isTap(p.x - p.x0, p.y - p.y0))) g.moved = true;
    if (!g.moved) return;
    if (points.length >= 2) {
      const [a, b] = points;
      const from = {
        mid: (a.x0 + b.x0) / 2 - box.left,
        distance: Math.hypot(a.x0 - b.x0, a.y0 - b.y0),
      };
      const to = { mid: (a.x + b.x) / 2 - box.left, distance: Math.hypot(a.x - b.x, a.y - b.y) };
      setView(pinchView(g.view, from, to, box.width, length, SMALLEST_VIEW));
    } else if (points.length === 1) {
      setView(panView(g.view, points[0].x - points[0].x0, box.width, length));
    }
  };
  const frameAtX = (clientX: number) => {
    const box = waveformRef.current?.getBoundingClientRect();
    if (!box || box.width <= 0) return view.start;
    return view.start + ((clientX - box.left) / box.width) * view.span;
  };
  const onHandleKey = (e: KeyboardEvent<HTMLButtonElement>, id: string, frame: number) => {
    const sliceIndex = Math.max(0, sliceNumberOf(id) - (id === 'trim-end' ? 1 : 1));
    if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      const r = deleteHandle(editor, sources, id);
      setEditor(r.state);
      focusOn(r.focus ?? null);
      return;
    }
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      setMenuFor(id);
      return;
    }
    if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      void play(sliceIndex);
      return;
    }
    const to = keyTarget(editor, { id, frame }, e.key, e.shiftKey, {
      pixelFrames: view.span / VIEW_COLUMNS,
    });
    if (to === undefined) return;
    e.preventDefault();
    focusOn(moveHandle(id, to));
  };

  // Keep list and commit
  const keptSlices = keptSlicesOf(slices, kept, labelOf);
  const keptSeconds = keptSlices.reduce((t, s) => t + (s.end - s.start), 0) / rate;
  const maxSeconds = maxSecondsFor(destination.id, compact, maxDuration);
  const count = countText(slices.length, keptSlices.length, true, destination.cap);
  // Screen readers hear the count once the slices settle, not on every step of a drag.
  const [spoken, setSpoken] = useState(count);
  useEffect(() => {
    const t = setTimeout(() => setSpoken(count), SPOKEN_DELAY_MS);
    return () => clearTimeout(t);
  }, [count]);
  const blocked = commitBlock({
    kept: keptSlices.length,
    keptSeconds,
    maxSeconds,
    cap: destination.cap,
    destinationLabel: destination.label,
  });
  const remember = () => {
    try {
      localStorage.setItem(DESTINATION_KEY, destination.id);
    } catch {
      // Storage refused: the next window opens on the default again.
    }
  };

  const placeOnList = (target: 'kit' | 'multisample') => {
    const r = commitToList(store, request, target, keptSlices);
    if (!r.ok) {
      notifications.show({ title: r.title, message: r.message, color: 'red' });
      return;
    }
    remember();
    stop();
    onClose();
    chopAgain.set(r.again);
    const id = `chop-toast-${nextSerial()}`;
    notifications.show({
      id,
      title: 'Chop Sample',
      onClose: () => {
        if (chopAgain.get() === r.again) chopAgain.set(null);
      },
      message: (
        <Group justify="space-between" wrap="nowrap">
          <Text size="sm">{r.text}</Text>
          <Button
            size="compact-xs"
            variant="subtle"
            onClick={() => {
              const again = chopAgain.get();
              chopAgain.set(null);
              notifications.hide(id);
              if (again) openChop(again);
            }}
          >
            Chop Again
          </Button>
        </Group>
      ),
    });
  };

  const exportFiles = async () => {
    const tooMany = tooManyToExport(keptSlices.length);
    if (tooMany) {
      notifications.show({ ...tooMany, color: 'red' });
      return;
    }
    setBusy(true);
    try {
      const files = sliceFiles(asset, request.name, request.bitDepth, keptSlices, model);
      let message: string;
      if (isNativeShell()) {
        const r = await saveFilesToFolder(files, { title: 'Choose a Folder for the Slices' });
        if (r.result === 'cancelled') return;
        const notice = folderSaveNotice(r.files, r.folder);
        const names = r.files.flatMap((f) => (f.status === 'saved' ? [f.savedAs] : []));
        message = [notice.message, sampleToolHint(model, { kind: 'files', names })]
          .filter(Boolean)
          .join(' ');
        if (notice.tone === 'failed') throw new Error(notice.message);
      } else {
        const zipped = zipFallback(files, zipNameOf(request.name), EXPORT_ZIP_LIMIT);
        if (zipped.result === 'tooLarge') throw new Error(ZIP_TOO_LARGE);
        const saved = await saveExportedFile(zipped.data, zipped.name, {
          kind: 'chop-slices',
          title: 'Export Slices',
        });
        if (saved.result === 'cancelled') return;
        const hint =
          files.length === 1
            ? sampleToolHint(model, { kind: 'files', names: [zipped.name] })
            : sampleToolHint(model, { kind: 'zip' });
        message = [`Saved ${zipped.name}.`, hint].filter(Boolean).join(' ');
      }
      remember();
      notifications.show({ title: 'Export Files', message });
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      logExportFailure(keptSlices.length, text);
      const notice =
        text === ZIP_TOO_LARGE
          ? { message: ZIP_TOO_LARGE }
          : exportFailureNotice('slices', e, { desktop: isNativeShell() });
      notifications.show({ title: 'Export Files', message: notice.message, color: 'red' });
    } finally {
      setBusy(false);
    }
  };

  const sendToDevice = async () => {
    if (!connection) return;
    setBusy(true);
    stopSending.current = false;
    setStopping(false);
    setSendResult(null);
    try {
      const result = await sendSlicesToDevice(
        connection.controller,
        {
          audio: asset,
          audioId: audioIdOf(audio),
          sampleName: request.name,
          slices: keptSlices.map((k) => ({ start: k.start, end: k.end, label: k.label ?? '' })),
        },
        {
          notify: (n) => notifications.show({ title: n.title, message: n.message, color: n.color }),
          confirm: askSendSlices,
          progress: (p) => setSendProgress({ line: p.line, bar: p.bar }),
          cancelled: () => stopSending.current,
        },
      );
      if (!result) return;
      setSendResult(result);
      if (result.outcome.kind === 'done') remember();
    } catch (e) {
      notifications.show({
        title: 'Send to Device',
        message: e instanceof Error ? e.message : String(e),
        color: 'red',
      });
    } finally {
      setBusy(false);
      setSendProgress(null);
    }
  };

  const commit = () => {
    if (blocked || busy) return;
    if (destination.id === 'device') {
      void sendToDevice();
      return;
    }
    if (destination.id === 'export') {
      void exportFiles();
      return;
    }
    if (destination.id !== 'kit' && destination.id !== 'multisample') return;
    const target = destination.id;
    const question = replaceQuestion(store.get().doc, new Set(request.sampleIds));
    if (!question) {
      placeOnList(target);
      return;
    }
    modals.openConfirmModal({
      title: 'Replace Loaded Samples?',
      children: <Text size="sm">{question}</Text>,
      labels: { confirm: 'Continue', cancel: 'Cancel' },
      onConfirm: () => placeOnList(target),
    });
  };

  const set = editor.settings;
  const range = editor.trim.end - editor.trim.start;
  const bars = offeredBars(rate, range);
  const selectedHandle = handles.find((h) => h.id === focusHandle);
  const selectedSlice = slices[Math.min(selected, slices.length - 1)];
  const selectedNumber = selectedSlice ? selectedSlice.index + 1 : 1;

  return {
    store,
    doc,
    maxDuration,
    connection,
    device,
    connected,
    model,
    canSend,
    destinations,
    destinationId,
    setDestinationId,
    destination,
    labelStyle,
    audio,
    rate,
    length,
    asset,
    analysis,
    setAnalysis,
    editor,
    setEditor,
    editorRef,
    waveformRef,
    compact,
    tempoChosen,
    setTempoChosen,
    taps,
    setTaps,
    analyser,
    progress,
    setProgress,
    sources,
    markers,
    slices,
    strengths,
    policy,
    setPolicy,
    choices,
    setChoices,
    kept,
    names,
    setNames,
    drumLabels,
    setDrumLabels,
    labelOf,
    selected,
    setSelected,
    focusHandle,
    setFocusHandle,
    wantFocus,
    focusOn,
    refusal,
    setRefusal,
    menuFor,
    setMenuFor,
    loop,
    setLoop,
    playing,
    setPlaying,
    view,
    setView,
    busy,
    setBusy,
    stopSending,
    stopping,
    setStopping,
    sendProgress,
    setSendProgress,
    sendResult,
    setSendResult,
    freeLine,
    setFreeLine,
    controller,
    product,
    deviceSerial,
    noteId,
    handleRefs,
    audition,
    playheadRef,
    reducedMotion,
    viewRef,
    apply,
    settings,
    stop,
    play,
    selectSlice,
    frameAt,
    zoom,
    peaks,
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
    touches,
    gesture,
    swallowClick,
    restartGesture,
    onTouchMove,
    frameAtX,
    onHandleKey,
    keptSlices,
    keptSeconds,
    maxSeconds,
    count,
    spoken,
    setSpoken,
    blocked,
    remember,
    placeOnList,
    exportFiles,
    sendToDevice,
    commit,
    set,
    range,
    bars,
    selectedHandle,
    selectedSlice,
    selectedNumber,
    onClose,
  };
}

export type ChopWindowModel = ReturnType<typeof useChopWindow>;
