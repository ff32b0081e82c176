// The chop window: the slice editor over the sample's waveform, slice audition, the keep list,
// the destination and the commit row.
import {
  Box,
  Button,
  Checkbox,
  Group,
  Modal,
  NumberInput,
  Progress,
  SegmentedControl,
  Select,
  Slider,
  Stack,
  Switch,
  Text,
  TextInput,
  VisuallyHidden,
} from '@mantine/core';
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
  type DrumType,
  type OnsetAnalysis,
} from '../../audio';
import { ChopAnalyser } from '../../sampleEditor/chop/analysisClient';
import { isNativeShell } from '../../platform/bridge';
import {
  exportFailureNotice,
  folderSaveNotice,
  saveExportedFile,
  saveFilesToFolder,
  zipFallback,
} from '../../platform/exportSaving';
import { useValue } from '../../platform/useValue';
import { modelFromName } from '../../sampler/models';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { editorPlayer } from '../../sampleEditor/player';
import { Magnifier } from '../../platform/ui/Magnifier';
import {
  auditionFrame,
  isTap,
  panView,
  pinchView,
  playheadDue,
  playheadShown,
  type Audition,
  type ChopView,
} from '../../sampleEditor/chop/chopView';
import { tempoFromFileName } from '../../sampleEditor/rootNote';
import {
  chopAgain,
  chopWindow,
  commitToList,
  EXPORT_ZIP_LIMIT,
  logExportFailure,
  openChop,
  sampleToolHint,
  sliceFiles,
  tooManyToExport,
  ZIP_TOO_LARGE,
  zipNameOf,
  type ChopRequest,
} from '../../sampleEditor/chop/chopFlow';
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
  type KeptSlice,
} from '../../sampleEditor/chop/destinations';
import {
  commitBlock,
  countText,
  keptDurationText,
  keptFlags,
  sliceStrength,
  type KeepPolicy,
} from '../../sampleEditor/chop/keepList';
import {
  addMarker,
  changeSettings,
  deleteHandle,
  handleName,
  isTrimmed,
  keyTarget,
  markersOf,
  MAX_EQUAL,
  moveMarker,
  moveTrim,
  newSliceEditor,
  offeredBars,
  bpmFromBars,
  resetToAutomatic,
  resetTrim,
  slicesOf,
  splitSlice,
  tapTempo,
  type Division,
  type EditResult,
  type SliceEditorState,
  type SliceMode,
  type SliceSources,
} from '../../sampleEditor/chop/sliceModel';
import { sliceLabel } from '../../sampleEditor/chop/sliceNames';
import {
  freeSlotCount,
  sendSlicesToDevice,
  type SliceConfirmation,
  type SliceSendResult,
} from '../../sampleEditor/send/sendSlices';
import {
  CHECKING_FREE_SLOTS,
  destinationText,
  FREE_SLOTS_UNREADABLE,
  SENDING_HINT,
  STOPPING_TEXT,
  yourDevice,
} from '../../sampleEditor/send/slices';

const DRUM_LABELS: Record<DrumType, string> = {
  kick: 'Kick',
  snare: 'Snare',
  clap: 'Clap',
  tom: 'Tom',
  'hat-closed': 'Closed Hat',
  'hat-open': 'Open Hat',
  other: 'Hit',
};
const VIEW_COLUMNS = 800;
const SMALLEST_VIEW = 64;
const clockNow = () => performance.now();
const LABEL_DELAY_MS = 150;
const NUDGES_MS = [-10, -1, 1, 10];
const SPOKEN_DELAY_MS = 700;
const PHONE_EXPORT_MAX_S = 300;
/** Ids of the window's notes and toasts. */
let serial = 0;

const readStorage = (key: string): string | null => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};

/** The chop window for the open request, mounted once by the editor page. */
export function ChopWindowHost() {
  const request = useValue(chopWindow);
  if (!request) return null;
  return <ChopWindow request={request} onClose={() => chopWindow.set(null)} />;
}

function ChopWindow({ request, onClose }: { request: ChopRequest; onClose: () => void }) {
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
    noteId.current = `chop-${++serial}`;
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
  const peaks = useMemo(() => {
    const out: [number, number][] = [];
    for (let x = 0; x < VIEW_COLUMNS; x++) {
      const from = Math.floor(view.start + (x * view.span) / VIEW_COLUMNS);
      const to = Math.max(from + 1, Math.floor(view.start + ((x + 1) * view.span) / VIEW_COLUMNS));
      let lo = 0;
      let hi = 0;
      for (const c of asset.channels)
        for (let f = from; f < Math.min(to, length); f++) {
          if (c[f] < lo) lo = c[f];
          if (c[f] > hi) hi = c[f];
        }
      out.push([lo, hi]);
    }
    return out;
  }, [asset, view, length]);
  // One path for all columns: a line element per column made every edit redraw 800 nodes.
  const peakPath = useMemo(
    () => peaks.map(([lo, hi], x) => `M${x + 0.5} ${50 - hi * 48}V${50 - lo * 48 + 0.5}`).join(''),
    [peaks],
  );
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
  const keptSlices: KeptSlice[] = slices
    .map((s, i) => ({ s, i }))
    .filter(({ i }) => kept[i])
    .map(({ s }) => {
      const label = labelOf(s.key);
      return label ? { start: s.start, end: s.end, label } : { start: s.start, end: s.end };
    });
  const keptSeconds = keptSlices.reduce((t, s) => t + (s.end - s.start), 0) / rate;
  const maxSeconds =
    destination.id === 'kit' || destination.id === 'multisample'
      ? maxDuration
      : destination.id === 'export' && compact
        ? PHONE_EXPORT_MAX_S
        : undefined;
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
    const id = `chop-toast-${++serial}`;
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

  return (
    <Modal.Root
      opened
      onClose={onClose}
      size="xl"
      fullScreen={compact}
      closeOnEscape={playing === null}
    >
      <Modal.Overlay />
      <Modal.Content
        onKeyDown={(e: KeyboardEvent) => {
          if (e.key === 'Escape' && playing !== null) {
            e.stopPropagation();
            stop();
          } else if ((e.key === 'k' || e.key === 'K') && selectedSlice && !isTyping(e)) {
            const s = selectedSlice;
            setChoices((c) => new Map(c).set(s.start, !kept[s.index]));
          }
        }}
      >
        <Modal.Header>
          <Modal.Title>Chop Sample</Modal.Title>
          <Modal.CloseButton aria-label="Close Chop Sample" />
        </Modal.Header>
        <Modal.Body>
          <Stack gap="xs">
            <SegmentedControl
              aria-label="Slice mode"
              value={set.mode}
              onChange={(v) => settings({ mode: v as SliceMode })}
              data={[
                { value: 'transients', label: 'Transients' },
                { value: 'equal', label: 'Equal' },
                { value: 'grid', label: 'Grid' },
              ]}
            />
            {progress !== null && (
              <Group gap="xs" align="center" data-testid="chop-analysing">
                <Text size="xs" c="dimmed">
                  Finding the hits and the tempo…
                </Text>
                <Progress
                  style={{ flex: 1 }}
                  size="sm"
                  value={Math.round(progress * 100)}
                  aria-label="Finding the hits and the tempo"
                />
              </Group>
            )}
            {set.mode === 'transients' && (
              <Group gap="xs" align="center">
                <Text size="xs">Fewer</Text>
                <Slider
                  aria-label="Sensitivity"
                  style={{ flex: 1 }}
                  min={0}
                  max={1}
                  step={0.01}
                  value={set.sensitivity}
                  label={(v) => `${Math.round(v * 100)}%`}
                  onChange={(v) => settings({ sensitivity: v })}
                />
                <Text size="xs">More</Text>
              </Group>
            )}
            {set.mode === 'equal' && (
              <Group gap="xs" align="flex-end">
                <Button
                  size="compact-sm"
                  variant="default"
                  disabled={set.equalCount <= 1}
                  onClick={() => settings({ equalCount: set.equalCount - 1 })}
                >
                  Fewer Slices
                </Button>
                <NumberInput
                  size="xs"
                  w={90}
                  label="Slices"
                  min={1}
                  max={MAX_EQUAL}
                  value={set.equalCount}
                  onChange={(v) => typeof v === 'number' && settings({ equalCount: v })}
                />
                <Button
                  size="compact-sm"
                  variant="default"
                  disabled={set.equalCount >= MAX_EQUAL}
                  onClick={() => settings({ equalCount: set.equalCount + 1 })}
                >
                  More Slices
                </Button>
              </Group>
            )}
            {set.mode === 'grid' && (
              <Group gap="xs" align="flex-end">
                <NumberInput
                  size="xs"
                  w={110}
                  label="Tempo (BPM)"
                  min={20}
                  max={400}
                  decimalScale={2}
                  value={set.bpm ?? ''}
                  onChange={(v) => {
                    if (typeof v !== 'number' || v < 20 || v > 400) return;
                    setTempoChosen(true);
                    settings({ bpm: v, bars: undefined });
                  }}
                />
                <Button
                  size="compact-sm"
                  variant="default"
                  onClick={() => {
                    const r = tapTempo(taps, performance.now());
                    setTaps(r.taps);
                    if (r.bpm !== undefined) {
                      setTempoChosen(true);
                      settings({ bpm: r.bpm, bars: undefined });
                    }
                  }}
                >
                  Tap
                </Button>
                <Select
                  size="xs"
                  w={130}
                  label="Loop Length"
                  value={set.bars === undefined ? 'tempo' : String(set.bars)}
                  data={[
                    { value: 'tempo', label: 'From Tempo' },
                    ...bars.map((b) => ({
                      value: String(b),
                      label: b === 1 ? '1 Bar' : `${b} Bars`,
                    })),
                  ]}
                  onChange={(v) => {
                    if (!v || v === 'tempo') return settings({ bars: undefined });
                    const b = Number(v);
                    setTempoChosen(true);
                    settings({ bars: b, bpm: bpmFromBars(b, rate, range) });
                  }}
                />
                <SegmentedControl
                  size="xs"
                  aria-label="Division"
                  value={String(set.division)}
                  onChange={(v) => settings({ division: Number(v) as Division })}
                  data={[
                    { value: '4', label: '1/4' },
                    { value: '8', label: '1/8' },
                    { value: '16', label: '1/16' },
                  ]}
                />
                <Switch
                  size="xs"
                  label="Quantise Markers to Grid"
                  checked={set.quantise}
                  onChange={(e) => settings({ quantise: e.currentTarget.checked })}
                />
              </Group>
            )}

            <Box
              ref={waveformRef}
              data-testid="chop-waveform"
              onWheel={(e) => {
                const box = e.currentTarget.getBoundingClientRect();
                if (e.ctrlKey || e.metaKey) {
                  const factor = Math.exp(-0.0025 * e.deltaY);
                  const at = frameAtX(e.clientX);
                  setView((v) => {
                    const span = Math.max(
                      SMALLEST_VIEW,
                      Math.min(length, Math.round(v.span / factor)),
                    );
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
                touches.current.set(e.pointerId, {
                  x0: e.clientX,
                  y0: e.clientY,
                  x: e.clientX,
                  y: e.clientY,
                });
                if (touches.current.size === 1) gesture.current = null;
                restartGesture();
              }}
              onPointerMove={(e) => {
                if (e.pointerType === 'touch') onTouchMove(e.pointerId, e.clientX, e.clientY);
              }}
              onPointerUp={(e) => {
                if (!touches.current.delete(e.pointerId)) return;
                // A pinch or pan is not a tap: its click places no marker.
                if (gesture.current?.moved) swallowClick.current = true;
                if (touches.current.size > 0) restartGesture();
                else gesture.current = null;
              }}
              onPointerCancel={(e) => {
                touches.current.delete(e.pointerId);
                if (touches.current.size === 0) gesture.current = null;
              }}
              onClick={(e: MouseEvent<HTMLElement>) => {
                if (swallowClick.current) {
                  swallowClick.current = false;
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
            <Group gap="xs">
              <Button
                size="compact-xs"
                variant="default"
                disabled={view.span <= SMALLEST_VIEW}
                onClick={() => zoom(2)}
              >
                Zoom In
              </Button>
              <Button
                size="compact-xs"
                variant="default"
                disabled={view.span >= length}
                onClick={() => zoom(0.5)}
              >
                Zoom Out
              </Button>
              <Button
                size="compact-xs"
                variant="default"
                disabled={view.span >= length}
                onClick={() => setView({ start: 0, span: length })}
              >
                Fit Whole Sample
              </Button>
              {view.span < length && (
                <Slider
                  aria-label="Scroll Waveform"
                  style={{ flex: 1 }}
                  min={0}
                  max={length - view.span}
                  step={Math.max(1, Math.round(view.span / 20))}
                  value={view.start}
                  onChange={(v) => setView((w) => ({ ...w, start: v }))}
                />
              )}
            </Group>
            {menuFor && (
              <Group gap={4} role="menu" aria-label={nameOf(menuFor)}>
                <Button
                  role="menuitem"
                  size="compact-xs"
                  variant="default"
                  onClick={() => {
                    const n = sliceNumberOf(menuFor);
                    setMenuFor(null);
                    void play(Math.max(0, n - 1));
                  }}
                >
                  Play Slice {Math.max(1, sliceNumberOf(menuFor))}
                </Button>
                <Button
                  role="menuitem"
                  size="compact-xs"
                  variant="default"
                  onClick={() => {
                    const r = deleteHandle(editor, sources, menuFor);
                    setEditor(r.state);
                    setMenuFor(null);
                    focusOn(r.focus ?? null);
                  }}
                >
                  {menuFor.startsWith('trim-') ? `Reset ${nameOf(menuFor)}` : 'Delete Marker'}
                </Button>
                <Button size="compact-xs" variant="subtle" onClick={() => setMenuFor(null)}>
                  Close
                </Button>
              </Group>
            )}
            {selectedHandle && (
              <Group gap={4} align="flex-end" data-testid="chop-nudge">
                {NUDGES_MS.map((ms) => (
                  <Button
                    key={ms}
                    size="compact-xs"
                    variant="default"
                    aria-label={`Nudge ${nameOf(selectedHandle.id)} ${Math.abs(ms)} ms ${ms < 0 ? 'earlier' : 'later'}`}
                    onClick={() =>
                      setFocusHandle(
                        moveHandle(
                          selectedHandle.id,
                          selectedHandle.frame + Math.round((ms / 1000) * rate),
                        ),
                      )
                    }
                  >
                    {ms > 0 ? `+${ms}` : ms}
                  </Button>
                ))}
                <NumberInput
                  size="xs"
                  w={110}
                  label="Position (s)"
                  decimalScale={3}
                  fixedDecimalScale
                  step={0.001}
                  min={0}
                  value={selectedHandle.frame / rate}
                  onChange={(v) =>
                    typeof v === 'number' &&
                    setFocusHandle(moveHandle(selectedHandle.id, Math.round(v * rate)))
                  }
                />
              </Group>
            )}
            {refusal && (
              <Text size="xs" c="red">
                {refusal}
              </Text>
            )}

            <Group gap="xs">
              <Button
                size="compact-xs"
                variant="default"
                disabled={!editor.edited}
                onClick={() => {
                  setEditor(resetToAutomatic(editor));
                  setChoices(new Map());
                }}
              >
                Reset to Automatic
              </Button>
              {isTrimmed(editor) && (
                <Button
                  size="compact-xs"
                  variant="default"
                  onClick={() => setEditor(resetTrim(editor))}
                >
                  Reset Trim
                </Button>
              )}
              <Button
                size="compact-xs"
                variant="default"
                disabled={!selectedSlice}
                onClick={() => selectedSlice && apply(splitSlice(editor, sources, selectedSlice))}
              >
                Split Slice
              </Button>
              <Button
                size="compact-xs"
                variant={policy === 'strongest' ? 'filled' : 'default'}
                onClick={() => {
                  setPolicy('strongest');
                  setChoices(new Map());
                }}
              >
                Keep Strongest {destination.cap}
              </Button>
              <Button
                size="compact-xs"
                variant={policy === 'all' ? 'filled' : 'default'}
                onClick={() => {
                  setPolicy('all');
                  setChoices(new Map());
                }}
              >
                Keep All
              </Button>
              <Switch
                size="xs"
                label="Loop"
                checked={loop}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  setLoop(on);
                  if (playing !== null) void play(playing, on);
                }}
              />
            </Group>

            <Stack gap={2} data-testid="chop-slices" mah={180} style={{ overflowY: 'auto' }}>
              {slices.map((s, i) => (
                <Group
                  key={s.key}
                  gap="xs"
                  wrap="nowrap"
                  data-slice={i + 1}
                  bg={i === selected ? 'var(--mantine-color-default-hover)' : undefined}
                  onClick={() => selectSlice(i)}
                >
                  <Checkbox
                    size="xs"
                    aria-label={`Keep Slice ${i + 1}`}
                    checked={kept[i]}
                    onChange={(e) => {
                      const on = e.currentTarget.checked;
                      setChoices((c) => new Map(c).set(s.start, on));
                    }}
                  />
                  <Button
                    size="compact-xs"
                    variant="subtle"
                    aria-label={`Play Slice ${i + 1}`}
                    onClick={() => (playing === i ? stop() : void play(i))}
                  >
                    {playing === i ? 'Stop' : 'Play'}
                  </Button>
                  <Text size="xs" w={60}>
                    Slice {i + 1}
                  </Text>
                  <Text size="xs" c="dimmed" w={70}>
                    {((s.end - s.start) / rate).toFixed(2)} s
                  </Text>
                  <Text size="xs">{labelOf(s.key) ?? ''}</Text>
                </Group>
              ))}
            </Stack>
            {selectedSlice && (
              <TextInput
                size="xs"
                label={`Name for Slice ${selectedNumber}`}
                maxLength={64}
                value={names.get(selectedSlice.key) ?? drumLabels.get(selectedSlice.key) ?? ''}
                onChange={(e) => {
                  const v = sliceLabel(e.currentTarget.value);
                  const key = selectedSlice.key;
                  setNames((m) => new Map(m).set(key, v));
                }}
              />
            )}

            <SegmentedControl
              aria-label="Destination"
              value={destination.id}
              onChange={(v) => setDestinationId(v as DestinationId)}
              data={destinations.map((d) => ({ value: d.id, label: d.label }))}
            />
            <Text size="xs" c="dimmed">
              {destination.description}
            </Text>
            {destination.id === 'device' && deviceSerial && (
              <Text size="xs" c="dimmed" data-testid="chop-free-slots">
                {freeLine}
              </Text>
            )}
            {sendProgress && (
              <Stack gap={2} data-testid="chop-sending">
                <Text size="sm">{sendProgress.line}</Text>
                <Text size="xs">{sendProgress.bar}</Text>
                <Text size="xs" c="dimmed">
                  {stopping ? STOPPING_TEXT : SENDING_HINT}
                </Text>
                <Button
                  size="compact-xs"
                  variant="default"
                  onClick={() => {
                    stopSending.current = true;
                    setStopping(true);
                  }}
                >
                  Stop Sending
                </Button>
              </Stack>
            )}
            {sendResult && !sendProgress && (
              <Stack gap={2} data-testid="chop-send-result">
                <Text size="sm" fw={600}>
                  {sendResult.title}
                </Text>
                {sendResult.lines.map((l) => (
                  <Text key={l} size="xs">
                    {l}
                  </Text>
                ))}
                {sendResult.items.map((item, i) => (
                  <Text key={item.slot} size="xs" c="dimmed">
                    {item.name} → {item.slot}: {sendResult.marks[i]}
                  </Text>
                ))}
                <Group gap="xs">
                  {sendResult.remainingLabel && (
                    <Button size="compact-xs" onClick={() => void sendToDevice()}>
                      {sendResult.remainingLabel}
                    </Button>
                  )}
                  <Button size="compact-xs" variant="default" onClick={onClose}>
                    {sendResult.outcome.kind === 'done' ? 'Done' : 'Close'}
                  </Button>
                </Group>
              </Stack>
            )}
            <Group justify="space-between">
              <Stack gap={0}>
                <Text size="xs" data-testid="chop-count">
                  {count}
                </Text>
                <VisuallyHidden aria-live="polite">{spoken}</VisuallyHidden>
                {maxSeconds !== undefined && (
                  <Text size="xs" c={keptSeconds > maxSeconds ? 'red' : 'dimmed'}>
                    {keptDurationText(keptSeconds, maxSeconds)}
                  </Text>
                )}
                {blocked && (
                  <Text size="xs" c="red" data-testid="chop-blocked">
                    {blocked}
                  </Text>
                )}
              </Stack>
              <Group gap="xs">
                <Button variant="default" onClick={onClose}>
                  Cancel
                </Button>
                <Button disabled={!!blocked} loading={busy} onClick={commit}>
                  {destination.commitLabel(keptSlices.length)}
                </Button>
              </Group>
            </Group>
          </Stack>
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}

/** One id per audio buffer, so an unfinished send offers its rest only for the same audio. */
const audioIds = new WeakMap<object, string>();
const audioIdOf = (audio: object): string => {
  let id = audioIds.get(audio);
  if (!id) audioIds.set(audio, (id = `chop-audio-${++serial}`));
  return id;
};

/** The send confirmation: the slots each slice goes to, and the rest of an unfinished run. */
function askSendSlices(q: SliceConfirmation): Promise<'send' | 'start-over' | null> {
  return new Promise((resolve) => {
    let answered = false;
    const id = `chop-send-${++serial}`;
    const answer = (a: 'send' | 'start-over' | null) => {
      if (answered) return;
      answered = true;
      modals.close(id);
      resolve(a);
    };
    modals.open({
      modalId: id,
      title: q.title,
      onClose: () => answer(null),
      children: (
        <Stack gap="xs">
          {q.already && <Text size="sm">{q.already}</Text>}
          <Text size="sm">{q.message}</Text>
          <Stack gap={0}>
            {q.rows.map((r) => (
              <Text key={r.slot} size="xs">
                {r.name} → {r.slot}
              </Text>
            ))}
          </Stack>
          <Group justify="flex-end" gap="xs">
            <Button variant="default" onClick={() => answer(null)}>
              Cancel
            </Button>
            {q.startOverLabel && (
              <Button variant="default" onClick={() => answer('start-over')}>
                {q.startOverLabel}
              </Button>
            )}
            <Button onClick={() => answer('send')}>{q.confirmLabel}</Button>
          </Group>
        </Stack>
      ),
    });
  });
}

const isTyping = (e: KeyboardEvent) => {
  const t = e.target as HTMLElement;
  return t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable;
};
