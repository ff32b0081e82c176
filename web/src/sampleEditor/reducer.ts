// The one reducer every change of the document goes through. Invalid actions (an index out of
// range, a limit reached, the wrong mode) hand back the document unchanged.
import { noteName, rateAfterDoubleSpeedToggle } from '../audio';
import { log } from '../platform/log';
import type { EditorAction, EditorDefaults, LoadMetadata, RecoveredSlots } from './actions';
import { exportedEntries } from './derived';
import {
  DEFAULT_PRESET_NAME,
  INITIAL_OUTPUT,
  isListMode,
  isSingleMode,
  LIMITS,
  newEntryId,
  SINGLE_MODES,
  SLOT_KEY,
  sortEntries,
  type EditorDocument,
  type EditorMode,
  type Envelope,
  type SampleEntry,
  type SingleMode,
  type SourceFile,
} from './document';
import { optimizeAssignments } from './assignments';
import { entryRootNote } from './rootNote';
import { boundaryValue } from './zones';

const MODE_ENVELOPES: Record<EditorMode, Envelope> = {
  single: { attack: 0, release: 255, legato: false, playMode: 'oneshot' },
  loop: { attack: 0, release: 127, legato: false, playMode: 'loop' },
  pitched: { attack: 0, release: 15, legato: false },
  multisample: { attack: 0, release: 15, legato: false, playMode: 'key' },
  kit: { attack: 0, release: 255, legato: false, playMode: 'oneshot' },
};

const listLimit = (mode: EditorMode) => (mode === 'kit' ? LIMITS.kitPads : LIMITS.multisampleFiles);

export function makeEntry(
  doc: EditorDocument,
  file: SourceFile,
  audioBuffer: SampleEntry['audioBuffer'],
  metadata: LoadMetadata,
  rootNoteOverride?: number,
  hikeyOverride?: number,
): SampleEntry {
  const rootNote = entryRootNote(
    file.name,
    doc.midiNoteMapping,
    rootNoteOverride,
    metadata.midiNote,
  );
  const hasLoop =
    metadata.hasLoopData === true &&
    typeof metadata.loopStart === 'number' &&
    typeof metadata.loopEnd === 'number';
  const entry: SampleEntry = {
    id: newEntryId(),
    file,
    audioBuffer,
    name: file.name,
    isLoaded: true,
    rootNote,
    note: rootNote >= 0 ? noteName(rootNote, doc.midiNoteMapping) : '',
    inPoint: 0,
    outPoint: metadata.duration,
    loopStart: hasLoop ? metadata.loopStart! : -1,
    loopEnd: hasLoop ? metadata.loopEnd! : -1,
    originalBitDepth: metadata.bitDepth ?? 16,
    originalSampleRate: metadata.sampleRate ?? audioBuffer?.sampleRate ?? 44100,
    originalChannels: metadata.channels ?? audioBuffer?.numberOfChannels ?? 1,
    fileSize: metadata.fileSize ?? file.size ?? 0,
    duration: metadata.duration,
  };
  if (hikeyOverride !== undefined) entry.hikeyOverride = hikeyOverride;
  if (metadata.isFloat !== undefined) entry.isFloat = metadata.isFloat;
  return entry;
}

function withRoot(doc: EditorDocument, entry: SampleEntry): EditorDocument {
  return entry.rootNote >= 0
    ? { ...doc, globalParams: { ...doc.globalParams, rootNote: entry.rootNote } }
    : doc;
}

function clearSingleOrigins(doc: EditorDocument): EditorDocument['savedModeSettings'] {
  const saved = { ...doc.savedModeSettings };
  for (const m of SINGLE_MODES) {
    const s = saved[m];
    if (s?.deviceOrigin) {
      const copy = { ...s };
      delete copy.deviceOrigin;
      saved[m] = copy;
    }
  }
  return saved;
}

function loadFile(doc: EditorDocument, a: Extract<EditorAction, { type: 'LOAD_FILE' }>) {
  if (
    !a.metadata ||
    typeof a.metadata.duration !== 'number' ||
    !Number.isFinite(a.metadata.duration)
  ) {
    log('error', 'Invalid metadata provided to LOAD_FILE');
    return doc;
  }
  const entry = makeEntry(
    doc,
    a.file,
    a.audioBuffer,
    a.metadata,
    a.rootNoteOverride,
    a.hikeyOverride,
  );
  if (isSingleMode(doc.mode)) {
    const next: EditorDocument = {
      ...doc,
      singleFile: null,
      loopFile: null,
      pitchedFile: null,
      [SLOT_KEY[doc.mode]]: entry,
      savedModeSettings: clearSingleOrigins(doc),
    };
    delete next.deviceOrigin;
    return withRoot(next, entry);
  }
  if (
    doc.mode === 'kit' &&
    a.onlyIfPadEmpty &&
    doc.multisampleFiles.some((e) => e.rootNote === entry.rootNote)
  ) {
    return {
      ...doc,
      refusedPadDrops: [...doc.refusedPadDrops, a.file].slice(-LIMITS.refusedPadDrops),
    };
  }
  const limit = listLimit(doc.mode);
  if (doc.multisampleFiles.length >= limit) {
    log(
      'warn',
      `Cannot add more than ${limit} samples in ${doc.mode === 'kit' ? 'kit' : 'multisample'} mode`,
    );
    return doc;
  }
  entry.assigned = doc.multisampleFiles.filter((e) => e.assigned).length < LIMITS.assigned;
  return withRoot(
    { ...doc, multisampleFiles: sortEntries([...doc.multisampleFiles, entry]) },
    entry,
  );
}

function setMode(doc: EditorDocument, mode: EditorMode, carry: boolean): EditorDocument {
  const leaving = doc.mode;
  const saved = { ...doc.savedModeSettings };
  saved[leaving] = {
    presetName: doc.presetName,
    outputSettings: doc.outputSettings,
    deviceOrigin: doc.deviceOrigin,
    envelope: {
      attack: doc.globalParams.attack,
      release: doc.globalParams.release,
      legato: doc.globalParams.legato,
      playMode: doc.globalParams.playMode,
    },
  };
  const changed = leaving !== mode;
  const envelope =
    (carry && changed && doc.savedModeSettings[mode]?.envelope) || MODE_ENVELOPES[mode];
  let next: EditorDocument = {
    ...doc,
    mode,
    globalParams: {
      ...doc.globalParams,
      attack: envelope.attack,
      release: envelope.release,
      legato: envelope.legato,
      playMode: envelope.playMode,
    },
  };
  let moved = false;
  let movedOutOfList = false;
  let carriedName: string | undefined;
  let carriedOrigin = doc.deviceOrigin;
  if (carry && changed && isSingleMode(leaving)) {
    const entry = doc[SLOT_KEY[leaving]];
    if (entry && isListMode(mode)) {
      if (doc.multisampleFiles.length < listLimit(mode)) {
        const assigned = doc.multisampleFiles.filter((e) => e.assigned).length < LIMITS.assigned;
        const list = sortEntries([...doc.multisampleFiles, { ...entry, assigned }]);
        next = {
          ...next,
          multisampleFiles: list,
          selectedMultisampleIndex: list.findIndex((e) => e.id === entry.id),
          [SLOT_KEY[leaving]]: null,
        };
        moved = true;
      }
    } else if (entry && isSingleMode(mode)) {
      next = { ...next, [SLOT_KEY[leaving]]: null, [SLOT_KEY[mode]]: entry };
      moved = true;
      carriedName = doc.presetName;
    }
  } else if (
    carry &&
    changed &&
    isListMode(leaving) &&
    isSingleMode(mode) &&
    doc.multisampleFiles.length === 1
  ) {
    const entry = { ...doc.multisampleFiles[0] };
    delete entry.assigned;
    next = {
      ...next,
      [SLOT_KEY[mode]]: entry,
      multisampleFiles: [],
      selectedMultisampleIndex: null,
      globalParams:
        entry.rootNote >= 0 && entry.rootNote <= 127
          ? { ...next.globalParams, rootNote: entry.rootNote }
          : next.globalParams,
    };
    moved = true;
    movedOutOfList = true;
  }
  if (!moved || carriedName === undefined) carriedOrigin = undefined;
  const target = saved[mode];
  next.presetName =
    carriedName ??
    (changed ? target?.presetName : undefined) ??
    (changed ? DEFAULT_PRESET_NAME : doc.presetName);
  next.outputSettings = changed
    ? (target?.outputSettings ?? { ...INITIAL_OUTPUT })
    : doc.outputSettings;
  if (carriedOrigin) next.deviceOrigin = carriedOrigin;
  else if (movedOutOfList) delete next.deviceOrigin;
  else if (changed) {
    if (target?.deviceOrigin) next.deviceOrigin = target.deviceOrigin;
    else delete next.deviceOrigin;
  }
  if (moved) {
    const leftSettings = { ...saved[leaving]! };
    delete leftSettings.deviceOrigin;
    saved[leaving] = leftSettings;
  }
  next.savedModeSettings = saved;
  return next;
}

function updateList(doc: EditorDocument, index: number, updates: Partial<SampleEntry>) {
  const list = doc.multisampleFiles;
  if (!Number.isInteger(index) || index < 0 || index >= list.length) return doc;
  const updated = { ...list[index], ...updates };
  const copy = list.slice();
  copy[index] = updated;
  if (updates.rootNote === undefined || updates.rootNote === list[index].rootNote)
    return { ...doc, multisampleFiles: copy };
  const selectedId =
    doc.selectedMultisampleIndex !== null ? list[doc.selectedMultisampleIndex]?.id : undefined;
  const sorted = sortEntries(copy);
  return {
    ...doc,
    multisampleFiles: sorted,
    selectedMultisampleIndex: selectedId
      ? sorted.findIndex((e) => e.id === selectedId)
      : doc.selectedMultisampleIndex,
  };
}

function withoutOverride(e: SampleEntry): SampleEntry {
  if (e.hikeyOverride === undefined) return e;
  const copy = { ...e };
  delete copy.hikeyOverride;
  return copy;
}

const renamed = (e: SampleEntry | null, naming: EditorDocument['midiNoteMapping']) =>
  e && e.rootNote >= 0 ? { ...e, note: noteName(e.rootNote, naming) } : e;

function reduce(doc: EditorDocument, a: EditorAction): EditorDocument {
  const gp = (patch: Partial<EditorDocument['globalParams']>) => ({
    ...doc,
    globalParams: { ...doc.globalParams, ...patch },
  });
  const out = (patch: Partial<EditorDocument['outputSettings']>) => ({
    ...doc,
    outputSettings: { ...doc.outputSettings, ...patch },
  });
  switch (a.type) {
    case 'SET_MODE':
      return setMode(doc, a.mode, a.carrySample === true);
    case 'LOAD_FILE':
      return loadFile(doc, a);
    case 'CLEAR_FILE': {
      if (isSingleMode(doc.mode)) return { ...doc, [SLOT_KEY[doc.mode]]: null };
      const i = a.index;
      if (i === undefined || !Number.isInteger(i) || i < 0 || i >= doc.multisampleFiles.length)
        return doc;
      const sel = doc.selectedMultisampleIndex;
      return {
        ...doc,
        multisampleFiles: doc.multisampleFiles.filter((_, k) => k !== i),
        selectedMultisampleIndex: sel === null || sel === i ? null : sel > i ? sel - 1 : sel,
      };
    }
    case 'RESTORE_FILE': {
      if (doc.mode !== 'kit') return doc;
      const list = doc.multisampleFiles;
      if (list.length >= LIMITS.kitPads || list.some((e) => e.rootNote === a.entry.rootNote))
        return doc;
      const assigned = a.entry.assigned && list.filter((e) => e.assigned).length < LIMITS.assigned;
      const sorted = sortEntries([...list, { ...a.entry, assigned }]);
      return {
        ...doc,
        multisampleFiles: sorted,
        selectedMultisampleIndex: a.wasSelected
          ? sorted.findIndex((e) => e.id === a.entry.id)
          : doc.selectedMultisampleIndex,
      };
    }
    case 'REPLACE_KIT_PAD':
    case 'UNDO_KIT_PAD_REPLACE': {
      if (doc.mode !== 'kit' || a.previous.rootNote !== a.replacement.rootNote) return doc;
      const [from, to] =
        a.type === 'REPLACE_KIT_PAD' ? [a.previous, a.replacement] : [a.replacement, a.previous];
      const i = doc.multisampleFiles.findIndex((e) => e.id === from.id);
      if (i < 0) return doc;
      const copy = doc.multisampleFiles.slice();
      copy[i] = to;
      return { ...doc, multisampleFiles: copy };
    }
    case 'CLEAR_ALL_FILES': {
      let next: EditorDocument = isSingleMode(doc.mode)
        ? { ...doc, [SLOT_KEY[doc.mode]]: null }
        : { ...doc, multisampleFiles: [], selectedMultisampleIndex: null };
      next = { ...next };
      delete next.deviceOrigin;
      delete next.loadedTngeMetadata;
      const saved = { ...doc.savedModeSettings };
      const modes: EditorMode[] = isListMode(doc.mode) ? ['kit', 'multisample'] : [doc.mode];
      for (const m of modes)
        if (saved[m]) {
          const copy = { ...saved[m]! };
          delete copy.deviceOrigin;
          saved[m] = copy;
        }
      if (!a.keepSettings) {
        delete saved[doc.mode];
        next.presetName = DEFAULT_PRESET_NAME;
        next.outputSettings = { ...INITIAL_OUTPUT };
      }
      next.savedModeSettings = saved;
      return next;
    }
    case 'UPDATE_FILE': {
      if (isSingleMode(doc.mode)) {
        const entry = doc[SLOT_KEY[doc.mode]];
        return entry ? { ...doc, [SLOT_KEY[doc.mode]]: { ...entry, ...a.updates } } : doc;
      }
      return a.index === undefined ? doc : updateList(doc, a.index, a.updates);
    }
    case 'BATCH_PROCESS_FILES':
      return a.indices.reduce((d, i) => updateList(d, i, a.updates), doc);
    case 'SELECT_FILE':
      return { ...doc, selectedMultisampleIndex: a.index };
    case 'SET_HOVERED_FILE':
      return { ...doc, hoveredFileIndex: a.index };
    case 'SET_KIT_SCALE_ROOT':
      return { ...doc, kitScaleRoot: a.value };
    case 'SET_KIT_SCALE_TYPE':
      return { ...doc, kitScaleType: a.value };
    case 'SET_KIT_ROOT_PAD':
      return { ...doc, kitRootPad: a.value };
    case 'SET_PRESET_NAME':
      return { ...doc, presetName: a.name };
    case 'TOGGLE_KEYBOARD_PIN':
      return { ...doc, isKeyboardPinned: !doc.isKeyboardPinned };
    case 'SET_GLOBAL_PARAM':
      if (
        a.key === 'bpm' &&
        !(typeof a.value === 'number' && Number.isFinite(a.value) && a.value > 0)
      )
        return doc;
      return gp({ [a.key]: a.value });
    case 'SET_BPM':
      if (!(typeof a.value === 'number' && Number.isFinite(a.value) && a.value > 0)) return doc;
      return gp({ bpm: a.value });
    case 'SET_ROOT_NOTE': {
      const next = gp({ rootNote: a.value });
      if (doc.mode === 'pitched' && doc.pitchedFile)
        next.pitchedFile = {
          ...doc.pitchedFile,
          rootNote: a.value,
          note: noteName(a.value, doc.midiNoteMapping),
        };
      return next;
    }
    case 'SET_AMPLITUDE':
      return gp({ amplitude: a.value });
    case 'SET_PAN':
      return gp({ pan: a.value });
    case 'SET_ATTACK':
      return gp({ attack: a.value });
    case 'SET_RELEASE':
      return gp({ release: a.value });
    case 'SET_LEGATO':
      return gp({ legato: a.value });
    case 'SET_PLAY_MODE':
      return gp({ playMode: a.value });
    case 'SET_PITCH':
      return { ...gp({ pitch: a.value }), pitchFromFile: a.fromFile === true };
    case 'SET_SAMPLE_RATE':
      return out({ sampleRate: a.value });
    case 'SET_DECLARED_SAMPLE_RATE':
      return out({ sampleRate: doc.outputSettings.pitchShiftOctaves > 0 ? a.value / 2 : a.value });
    case 'SET_BIT_DEPTH':
      return out({ bitDepth: a.value });
    case 'SET_CHANNELS':
      return out({ channels: a.value });
    case 'SET_NORMALIZE':
      return out({ normalize: a.value });
    case 'SET_NORMALIZE_LEVEL':
      return out({ normalizeLevel: a.value });
    case 'SET_PITCH_SHIFT_OCTAVES': {
      const before = doc.outputSettings.pitchShiftOctaves;
      const after = a.value > 0 ? 1 : 0;
      return out({
        pitchShiftOctaves: after,
        sampleRate: rateAfterDoubleSpeedToggle(doc.outputSettings.sampleRate, before, after),
      });
    }
    case 'APPLY_FIT_MORE':
      return out({
        sampleRate: a.sampleRate,
        channels: a.channels,
        pitchShiftOctaves: a.pitchShiftOctaves,
      });
    case 'SET_BPM_SYNC_ENABLED':
    case 'SET_LOOP_ENABLED':
      return { ...doc, bpmSyncEnabled: a.value };
    case 'SET_TNGE_METADATA': {
      if (!a.metadata) {
        const next = { ...doc };
        delete next.loadedTngeMetadata;
        return next;
      }
      const raw = a.metadata['sound.pitch'];
      const pitch =
        typeof raw === 'number' && Number.isFinite(raw)
          ? Math.max(-12, Math.min(12, Math.round(raw)))
          : 0;
      return { ...gp({ pitch }), loadedTngeMetadata: a.metadata, pitchFromFile: true };
    }
    case 'FORGET_REPLACED_FILE_PITCH': {
      if (isListMode(doc.mode) || (!doc.loadedTngeMetadata && !doc.pitchFromFile)) return doc;
      const next: EditorDocument = doc.pitchFromFile ? { ...gp({ pitch: 0 }) } : { ...doc };
      delete next.loadedTngeMetadata;
      next.pitchFromFile = false;
      return next;
    }
    case 'SET_DEVICE_ORIGIN':
      return {
        ...doc,
        deviceOrigin: {
          ...a.origin,
          sampleIds: a.origin.sampleIds ?? exportedEntries(doc).map((e) => e.id),
        },
      };
    case 'CLEAR_DEVICE_ORIGIN': {
      const next = { ...doc };
      delete next.deviceOrigin;
      return next;
    }
    case 'SET_MIDI_NOTE_MAPPING':
      return {
        ...doc,
        midiNoteMapping: a.naming,
        singleFile: renamed(doc.singleFile, a.naming),
        loopFile: renamed(doc.loopFile, a.naming),
        pitchedFile: renamed(doc.pitchedFile, a.naming),
        multisampleFiles: doc.multisampleFiles.map((e) => renamed(e, a.naming)!),
      };
    case 'RESTORE_STATE':
      return a.state;
    case 'START_PLAYING_SINGLE_FILE':
      return { ...doc, playingSingleFile: true };
    case 'STOP_PLAYING_SINGLE_FILE':
      return { ...doc, playingSingleFile: false };
    case 'START_PLAYING_FILE':
      return { ...doc, playingFileIndices: new Set([...doc.playingFileIndices, a.index]) };
    case 'STOP_PLAYING_FILE':
      return {
        ...doc,
        playingFileIndices: new Set([...doc.playingFileIndices].filter((i) => i !== a.index)),
      };
    case 'STOP_ALL_PLAYING':
      return { ...doc, playingFileIndices: new Set(), playingSingleFile: false };
    case 'APPLY_EDITOR_DEFAULTS':
      return applyDefaults(doc, a.defaults);
    case 'RECOVER_SESSION':
      return recover(doc, a.session);
    case 'RESTORE_AUDIO_BUFFER': {
      const put = (e: SampleEntry) => ({ ...e, audioBuffer: a.audioBuffer, isLoaded: true });
      if (a.slot === 'multi') {
        if (a.index < 0 || a.index >= doc.multisampleFiles.length) return doc;
        const copy = doc.multisampleFiles.slice();
        copy[a.index] = put(copy[a.index]);
        return { ...doc, multisampleFiles: copy };
      }
      const entry = doc[SLOT_KEY[a.slot]];
      return entry ? { ...doc, [SLOT_KEY[a.slot]]: put(entry) } : doc;
    }
    case 'ASSIGN_SAMPLE':
    case 'UNASSIGN_SAMPLE': {
      if (!isListMode(doc.mode)) return doc;
      const entry = doc.multisampleFiles[a.index];
      if (!entry) return doc;
      const assign = a.type === 'ASSIGN_SAMPLE';
      if (
        assign &&
        !entry.assigned &&
        doc.multisampleFiles.filter((e) => e.assigned).length >= LIMITS.assigned
      ) {
        log('warn', `Cannot assign more than ${LIMITS.assigned} samples`);
        return doc;
      }
      return updateList(doc, a.index, { assigned: assign });
    }
    case 'SET_ZONE_BOUNDARY': {
      if (doc.mode !== 'multisample' || !Number.isFinite(a.hikey)) return doc;
      return updateList(doc, a.index, { hikeyOverride: boundaryValue(a.hikey) });
    }
    case 'RESET_ZONE_RANGES': {
      if (!doc.multisampleFiles.some((e) => e.hikeyOverride !== undefined)) return doc;
      return { ...doc, multisampleFiles: doc.multisampleFiles.map(withoutOverride) };
    }
    case 'OPTIMIZE_ASSIGNMENTS': {
      if (!isListMode(doc.mode)) return doc;
      const picks = optimizeAssignments(
        doc.multisampleFiles,
        doc.outputSettings.pitchShiftOctaves > 0,
      );
      return {
        ...doc,
        multisampleFiles: doc.multisampleFiles.map((e, i) => ({ ...e, assigned: picks[i] })),
      };
    }
    case 'DISTRIBUTE_ROOT_NOTES': {
      if (!isListMode(doc.mode)) return doc;
      const ordered = sortEntries(doc.multisampleFiles);
      const updated = ordered.map((e, i) => {
        const n = a.notes[i];
        const root = n !== undefined && Number.isInteger(n) && n >= 0 && n <= 127 ? n : e.rootNote;
        const next = withoutOverride(e);
        return root >= 0
          ? { ...next, rootNote: root, note: noteName(root, doc.midiNoteMapping) }
          : next;
      });
      return { ...doc, multisampleFiles: sortEntries(updated), selectedMultisampleIndex: null };
    }
    case 'APPLY_CHOP': {
      // The slices replace what the editor held, settings kept, as one step.
      let next = a.switchTo ? editorReducer(doc, { type: 'SET_MODE', mode: a.switchTo }) : doc;
      next = editorReducer(next, { type: 'CLEAR_ALL_FILES', keepSettings: true });
      for (const load of a.loads) next = editorReducer(next, { type: 'LOAD_FILE', ...load });
      return { ...next, chopCount: doc.chopCount + 1 };
    }
    case 'FADE_OUT_FILES': {
      // A sample whose audio changed since the fade was made keeps its new audio.
      const list = doc.multisampleFiles.slice();
      let changed = false;
      for (const c of a.changes) {
        const e = list[c.index];
        if (!e || e.audioBuffer !== c.from) continue;
        list[c.index] = { ...e, audioBuffer: c.audioBuffer };
        changed = true;
      }
      return changed ? { ...doc, multisampleFiles: list } : doc;
    }
    case 'TRIM_SILENCE_FILES': {
      const list = doc.multisampleFiles.slice();
      let changed = false;
      for (const c of a.changes) {
        const e = list[c.index];
        if (
          !e ||
          e.audioBuffer !== c.from ||
          e.inPoint !== c.expect.inPoint ||
          e.outPoint !== c.expect.outPoint ||
          e.loopStart !== c.expect.loopStart ||
          e.loopEnd !== c.expect.loopEnd
        )
          continue;
        list[c.index] = { ...e, ...c.updates, audioBuffer: c.audioBuffer };
        changed = true;
      }
      return changed ? { ...doc, multisampleFiles: list } : doc;
    }
    case 'REORDER_SAMPLES': {
      const { fromIndex: f, toIndex: t } = a;
      const n = doc.multisampleFiles.length;
      if (
        !isListMode(doc.mode) ||
        !Number.isInteger(f) ||
        !Number.isInteger(t) ||
        f === t ||
        f < 0 ||
        t < 0 ||
        f >= n ||
        t >= n
      )
        return doc;
      const copy = doc.multisampleFiles.slice();
      const [moved] = copy.splice(f, 1);
      copy.splice(t, 0, moved);
      const sel = doc.selectedMultisampleIndex;
      let selected = sel;
      if (sel === f) selected = t;
      else if (sel !== null && f < sel && t >= sel) selected = sel - 1;
      else if (sel !== null && f > sel && t <= sel) selected = sel + 1;
      return { ...doc, multisampleFiles: copy, selectedMultisampleIndex: selected };
    }
  }
}

function applyDefaults(doc: EditorDocument, d: EditorDefaults) {
  const pick = <K extends keyof typeof doc.outputSettings>(k: K) =>
    d[k] !== undefined ? { [k]: d[k] } : {};
  const output = {
    ...doc.outputSettings,
    ...pick('sampleRate'),
    ...pick('bitDepth'),
    ...pick('channels'),
    ...pick('normalize'),
    ...pick('normalizeLevel'),
    ...pick('pitchShiftOctaves'),
  };
  const saved = { ...doc.savedModeSettings };
  for (const m of ['single', 'loop', 'pitched', 'multisample', 'kit'] as EditorMode[]) {
    const s = saved[m];
    saved[m] = s
      ? { ...s, outputSettings: { ...s.outputSettings, ...output } }
      : { presetName: DEFAULT_PRESET_NAME, outputSettings: output, envelope: MODE_ENVELOPES[m] };
  }
  return {
    ...doc,
    outputSettings: output,
    kitScaleRoot: d.kitScaleRoot ?? doc.kitScaleRoot,
    kitScaleType: d.kitScaleType ?? doc.kitScaleType,
    kitRootPad: d.kitRootPad ?? doc.kitRootPad,
    globalParams: {
      ...doc.globalParams,
      attack: d.attack ?? doc.globalParams.attack,
      release: d.release ?? doc.globalParams.release,
    },
    savedModeSettings: saved,
  };
}

function recover(doc: EditorDocument, s: RecoveredSlots): EditorDocument {
  const unloaded = (e: SampleEntry) => ({ ...e, audioBuffer: null, isLoaded: false });
  const slot = (m: SingleMode) => {
    const from = s.mode === m ? s.files : s.otherSlots[m];
    return from?.[0] ? unloaded(from[0]) : null;
  };
  const list = isListMode(s.mode) ? s.files : (s.otherSlots.multi ?? []);
  const params = { ...doc.globalParams, ...(s.globalParams ?? {}) };
  if (!s.globalParams?.playMode) delete params.playMode;
  return {
    ...doc,
    mode: s.mode,
    singleFile: slot('single'),
    loopFile: slot('loop'),
    pitchedFile: slot('pitched'),
    multisampleFiles: list.map(unloaded),
    globalParams: params,
    pitchFromFile: s.pitchFromFile ?? false,
    kitScaleRoot: s.kitScale?.root ?? doc.kitScaleRoot,
    kitScaleType: s.kitScale?.type ?? doc.kitScaleType,
    kitRootPad: s.kitScale?.rootPad ?? doc.kitRootPad,
    bpmSyncEnabled: s.bpmSyncEnabled ?? false,
    savedModeSettings: s.savedModeSettings ?? {},
    outputSettings: { ...INITIAL_OUTPUT, ...(s.outputSettings ?? {}) },
    presetName: s.presetName ?? DEFAULT_PRESET_NAME,
    selectedMultisampleIndex: null,
    hoveredFileIndex: null,
    playingFileIndices: new Set(),
    playingSingleFile: false,
  };
}

/** The reducer: the action's change, then the device-origin check every action ends with. */
export function editorReducer(doc: EditorDocument, action: EditorAction): EditorDocument {
  const next = reduce(doc, action);
  const ids = next.deviceOrigin?.sampleIds;
  if (ids && ids.length > 0 && !exportedEntries(next).some((e) => ids.includes(e.id))) {
    const copy = { ...next };
    delete copy.deviceOrigin;
    return copy;
  }
  return next;
}
