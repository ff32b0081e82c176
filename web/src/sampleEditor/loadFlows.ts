// Loading files into the document from the page (drops, the file picker, shared files): kits and
// multisamples replace the document after a confirmation, plain files join it.
import {
  audioBackend,
  loadAudioFileForEditor,
  readTngeMultisampleForEditor,
  readTngeSettings,
  type AudioBackend,
  type EditorFileRecord,
  type PcmBuffer,
  type SoundSettings,
} from '../audio';
import { isOp1DrumKit, readOp1DrumKitForEditor } from '../instruments';
import type { EditorAction, LoadMetadata } from './actions';
import { noteSampleImported } from '../onboarding/checklist';
import { activeFiles } from './derived';
import {
  isListMode,
  isSingleMode,
  LIMITS,
  type EditorDocument,
  type EditorMode,
  type SampleEntry,
} from './document';
import type { EditorStore } from './editorStore';
import { kitDistributionNotes } from './assignments';
import { makeEntry } from './reducer';
import { reconcileImportedZones } from './zones';
import { plural } from '../platform/plural';

export interface DroppedFile {
  name: string;
  bytes: Uint8Array;
}

export interface ReplacePrompt {
  title: string;
  text: string;
  confirmLabel: string;
}

export interface LoadContext {
  store: EditorStore;
  /** Asks before the document is replaced; false stops the load. */
  confirmReplace(prompt: ReplacePrompt): Promise<boolean>;
  backend?: AudioBackend;
  /** A key or kit pad the files were dropped on: plain files take its note (a pad only when empty). */
  target?: { note: number; pad?: boolean };
}

export interface LoadResult {
  loaded: string[];
  /** Files of this drop that a later one displaced from a single-sample slot. */
  replaced?: string[];
  /** Names of the files a single-sample slot held before the drop and no longer does. */
  overwritten?: string[];
  /** Files left out because the list was full. */
  notAdded?: string[];
  error?: string;
  /** A multisample file's zones needed changes to fit the zone rules. */
  zonesAdjusted?: boolean;
  /** A file dropped on an occupied kit pad took that pad's place. */
  padReplaced?: { previous: SampleEntry; replacement: SampleEntry };
}

/** The wait before assignments are chosen again once several plain files joined a list. */
export const OPTIMIZE_DELAY_MS = 100;

const ACCEPTED = /\.(wav|aiff|aif|mp3)$/i;
export const acceptsFile = (name: string, type = '') =>
  ACCEPTED.test(name) || /^audio\/(wav|x-wav|aiff|x-aiff|mpeg)$/.test(type);

const withoutExtension = (name: string) => name.replace(/\.[^.]*$/, '');

type Kind = 'op1-kit' | 'multisample-wav' | 'sampler-wav' | 'plain';

function kindOf(f: DroppedFile): { kind: Kind; settings?: SoundSettings } {
  if (isOp1DrumKit(f.bytes)) return { kind: 'op1-kit' };
  const settings = /\.wav$/i.test(f.name) ? readTngeSettings(f.bytes) : undefined;
  if (!settings) return { kind: 'plain' };
  const regions = Array.isArray(settings.regions) ? settings.regions : [];
  return settings['sample.mode'] === 'multi' && regions.length > 0
    ? { kind: 'multisample-wav', settings }
    : { kind: 'sampler-wav', settings };
}

/** The question asked before a kit or multisample replaces what the editor holds. */
export function replacePrompt(
  mode: EditorMode,
  count: number,
  kind: 'kit' | 'multisample' | 'sample',
  fileName: string,
  presetName: string,
): ReplacePrompt {
  const kitDoc = mode === 'kit';
  const unit = kitDoc ? 'kit slot' : 'sample';
  const name = withoutExtension(fileName);
  const what = count === 1 ? `the ${unit}` : `the ${count} ${unit}s`;
  const renames = name !== presetName ? ' and renames the preset to match' : '';
  return {
    title: kitDoc
      ? 'Replace Current Kit?'
      : count === 1
        ? 'Replace Current Sample?'
        : 'Replace Current Samples?',
    text: `Loading the ${kind} "${name}" replaces ${what} in the editor${renames}.`,
    confirmLabel: `Replace ${plural(count, kitDoc ? 'Kit Slot' : 'Sample')}`,
  };
}

/**
 * The question before a sample opened from elsewhere (a sampler slot) replaces the editor's
 * samples, in the words of a replacing drop; null when the editor holds none.
 */
export function openReplacePrompt(
  doc: EditorDocument,
  fileName: string,
  kind: 'multisample' | 'sample',
): ReplacePrompt | null {
  const held = activeFiles(doc).length;
  return held > 0 ? replacePrompt(doc.mode, held, kind, fileName, doc.presetName) : null;
}

/** One file opened by the editor's one loader: its own rate and depth, its root note and loop. */
function openRecord(backend: AudioBackend, f: DroppedFile): Promise<EditorFileRecord> {
  return loadAudioFileForEditor(
    {
      name: f.name,
      size: f.bytes.length,
      arrayBuffer: async () => f.bytes.slice().buffer as ArrayBuffer,
    },
    backend,
  );
}

function fileMetadata(record: EditorFileRecord): LoadMetadata {
  const meta: LoadMetadata = {
    duration: record.duration,
    sampleRate: record.sampleRate,
    bitDepth: record.bitDepth,
    channels: record.channels,
    fileSize: record.fileSize,
    isFloat: record.isFloat,
  };
  if (record.midiNote >= 0) meta.midiNote = record.midiNote;
  if (record.hasLoopData) {
    meta.hasLoopData = true;
    meta.loopStart = record.loopStart;
    meta.loopEnd = record.loopEnd;
  }
  return meta;
}

/**
 * A file from elsewhere in the program (a stem, a take, the demo) opened as a drop is: its
 * buffer and the metadata `LOAD_FILE` takes. Throws the editor's decoding message.
 */
export async function openForEditor(
  f: DroppedFile,
  backend: AudioBackend = audioBackend(),
): Promise<{ buffer: PcmBuffer; metadata: LoadMetadata }> {
  const record = await openRecord(backend, f);
  return { buffer: record.audioBuffer, metadata: fileMetadata(record) };
}

const singleSlotNames = (doc: EditorDocument): string[] =>
  [doc.singleFile, doc.loopFile, doc.pitchedFile].flatMap((e) => (e ? [e.name] : []));

/** Adds the optional lists that are not empty, so a plain result stays `{loaded}`. */
function withLists(
  result: LoadResult,
  lists: Pick<LoadResult, 'replaced' | 'overwritten' | 'notAdded'>,
): LoadResult {
  for (const key of ['replaced', 'overwritten', 'notAdded'] as const)
    if (lists[key]?.length) result[key] = lists[key];
  return result;
}

const modeForPlaymode = (playmode: unknown): EditorMode =>
  playmode === 'loop' ? 'loop' : playmode === 'key' || playmode === 'legato' ? 'pitched' : 'single';

async function replacingActions(
  f: DroppedFile,
  kind: Kind,
  settings: SoundSettings | undefined,
  naming: 'C3' | 'C4',
  onAdjusted?: () => void,
): Promise<EditorAction[]> {
  if (kind === 'op1-kit') {
    const kit = await readOp1DrumKitForEditor(f.bytes, f.name);
    return [
      { type: 'CLEAR_ALL_FILES' },
      { type: 'SET_MODE', mode: 'multisample' },
      ...kit.slices.map((s): EditorAction => ({
        type: 'LOAD_FILE',
        file: { name: s.name },
        audioBuffer: s.audio,
        metadata: { ...s.record, duration: s.duration },
        rootNoteOverride: s.record.midiNote,
      })),
      { type: 'SET_PRESET_NAME', name: kit.name },
    ];
  }
  const multi = await readTngeMultisampleForEditor(f.bytes, f.name, naming, {
    maxRegions: LIMITS.importedRegions,
  });
  const zones = multi.zones;
  const reconciled = reconcileImportedZones(zones);
  if (reconciled.adjusted) onAdjusted?.();
  const mode: EditorMode =
    zones.length === 1
      ? modeForPlaymode(multi.playmode)
      : multi.playmode === 'oneshot'
        ? 'kit'
        : 'multisample';
  return [
    { type: 'CLEAR_ALL_FILES' },
    { type: 'SET_TNGE_METADATA', metadata: settings },
    { type: 'SET_MODE', mode },
    ...zones.map((z, i): EditorAction => ({
      type: 'LOAD_FILE',
      file: { name: z.name },
      audioBuffer: z.audioBuffer,
      metadata: { ...z.file, duration: z.duration },
      rootNoteOverride: z.rootNote,
      hikeyOverride: reconciled.hikeyOverrides[i],
    })),
    { type: 'SET_PRESET_NAME', name: multi.name },
  ];
}

/** Loads a set of files as one drop; a drop that loaded a file ticks "Edit a Sample". */
export async function loadFiles(files: DroppedFile[], ctx: LoadContext): Promise<LoadResult> {
  const result = await loadDrop(files, ctx);
  if (result.loaded.length > 0) noteSampleImported();
  return result;
}

async function loadDrop(files: DroppedFile[], ctx: LoadContext): Promise<LoadResult> {
  const backend = ctx.backend ?? audioBackend();
  const { store } = ctx;
  const kinds = files.map((f) => ({ f, ...kindOf(f) }));
  const replacing = kinds.filter((k) => k.kind === 'op1-kit' || k.kind === 'multisample-wav');
  if (replacing.length > 1)
    return {
      loaded: [],
      error: `This drop has ${replacing.length} kits or multisamples. Import one at a time.`,
    };
  const loaded: string[] = [];
  const replaced: string[] = [];
  const overwritten: string[] = [];
  let zonesAdjusted = false;
  let plainAdded = 0;
  // A single-sample slot holds one file: tell apart this drop's own files it displaces from
  // the ones that were there before.
  const noteDisplaced = (before: string[]) => {
    const after = new Set(singleSlotNames(store.get().doc));
    for (const name of before) {
      if (after.has(name)) continue;
      const i = loaded.indexOf(name);
      if (i >= 0 && !replaced.includes(name)) replaced.push(name);
      else overwritten.push(name);
    }
  };
  const lists = () => ({ replaced, overwritten });
  let kitAdded = 0;
  let padReplaced: LoadResult['padReplaced'];
  try {
    const first = replacing[0];
    if (first) {
      const doc = store.get().doc;
      const held = activeFiles(doc).length;
      if (held > 0) {
        const prompt = replacePrompt(
          doc.mode,
          held,
          first.kind === 'op1-kit' ? 'kit' : 'multisample',
          first.f.name,
          doc.presetName,
        );
        if (!(await ctx.confirmReplace(prompt))) return { loaded };
      }
      const actions = await replacingActions(
        first.f,
        first.kind,
        first.settings,
        store.get().doc.midiNoteMapping,
        () => (zonesAdjusted = true),
      );
      store.dispatchBatch(actions, 'Load Sample');
      loaded.push(first.f.name);
    }
    for (const k of kinds) {
      if (k === first) continue;
      const doc = store.get().doc;
      if (isListMode(doc.mode)) {
        const max = doc.mode === 'kit' ? LIMITS.kitPads : LIMITS.multisampleFiles;
        if (doc.multisampleFiles.length >= max) {
          const left = kinds.slice(kinds.indexOf(k)).filter((x) => x !== first);
          return withLists(
            { loaded, error: `Maximum ${max} samples allowed in ${doc.mode} mode` },
            { ...lists(), notAdded: left.map((x) => x.f.name) },
          );
        }
      }
      const slotNames = singleSlotNames(store.get().doc);
      const record = await openRecord(backend, k.f);
      const buffer = record.audioBuffer;
      const metadata = fileMetadata(record);
      if (k.kind === 'sampler-wav' && k.settings) {
        // The loader took the sampler's own loop fields (frames at the file's rate) when the
        // file had no `smpl` loop.
        const s = k.settings;
        const mode = modeForPlaymode(s['sound.playmode']);
        const root = typeof s['sound.rootnote'] === 'number' ? s['sound.rootnote'] : undefined;
        const playMode =
          mode === 'single'
            ? 'oneshot'
            : mode === 'loop'
              ? 'loop'
              : (s['sound.playmode'] as 'key' | 'legato');
        store.dispatchBatch(
          [
            { type: 'SET_TNGE_METADATA', metadata: s },
            { type: 'SET_MODE', mode },
            { type: 'SET_PLAY_MODE', value: playMode },
            {
              type: 'LOAD_FILE',
              file: { name: k.f.name, size: k.f.bytes.length },
              audioBuffer: buffer,
              metadata,
              rootNoteOverride: root,
            },
            { type: 'SET_PRESET_NAME', name: k.f.name.replace(/\.wav$/i, '') },
          ],
          'Load Sample',
        );
      } else {
        if (isSingleMode(doc.mode)) store.dispatch({ type: 'FORGET_REPLACED_FILE_PITCH' });
        const target = ctx.target;
        const occupant =
          target?.pad && doc.mode === 'kit'
            ? doc.multisampleFiles.find((e) => e.rootNote === target.note)
            : undefined;
        if (target && occupant) {
          // A file dropped on a pad that plays a sample takes its place (and its assignment).
          const file = { name: k.f.name, size: k.f.bytes.length };
          const replacement = {
            ...makeEntry(doc, file, buffer, metadata, target.note),
            assigned: occupant.assigned,
          };
          store.dispatch({ type: 'REPLACE_KIT_PAD', previous: occupant, replacement });
          loaded.push(k.f.name);
          padReplaced = { previous: occupant, replacement };
          continue;
        }
        store.dispatch({
          type: 'LOAD_FILE',
          file: { name: k.f.name, size: k.f.bytes.length },
          audioBuffer: buffer,
          metadata,
          ...(target ? { rootNoteOverride: target.note } : {}),
          ...(target?.pad && doc.mode === 'kit' ? { onlyIfPadEmpty: true } : {}),
        });
        if (doc.mode === 'multisample') plainAdded++;
        // Files put on a chosen key or pad keep its note.
        if (doc.mode === 'kit' && !target) kitAdded++;
      }
      if (isSingleMode(store.get().doc.mode)) noteDisplaced(slotNames);
      loaded.push(k.f.name);
    }
    // More samples than can be exported: choose which ones, once the drop has settled.
    if (plainAdded > 1 && store.get().doc.multisampleFiles.length > LIMITS.assigned)
      setTimeout(() => store.dispatch({ type: 'OPTIMIZE_ASSIGNMENTS' }), OPTIMIZE_DELAY_MS);
    if (kitAdded > 0)
      setTimeout(() => {
        const now = store.get().doc;
        if (now.mode === 'kit')
          store.dispatch({ type: 'DISTRIBUTE_ROOT_NOTES', notes: kitDistributionNotes(now) });
      }, OPTIMIZE_DELAY_MS);
    return withLists(
      {
        loaded,
        ...(zonesAdjusted ? { zonesAdjusted } : {}),
        ...(padReplaced ? { padReplaced } : {}),
      },
      lists(),
    );
  } catch (e) {
    return withLists(
      { loaded, error: e instanceof Error && e.message ? e.message : 'Failed to load files' },
      lists(),
    );
  }
}
