// Where kept slices go: the destinations with their caps and wording for the target sampler,
// the remembered choice, and the checks and loads of a commit to a kit or a multisample.
import { sliceAsset, bufferFromAsset, type AudioAsset } from '../../audio';
import { capabilitiesOf, isModelId, type ModelId } from '../../sampler/models';
import type { ChopLoad } from '../actions';
import { kitPadNote, PAD_FILL_ORDER, type KitScale } from '../assignments';
import type { EditorDocument, EditorMode } from '../document';
import { exportFileName } from './sliceNames';

export type DestinationId = 'kit' | 'multisample' | 'export' | 'device';

export const DESTINATION_KEY = 'kestrin_chop_destination';
export const LAST_MODEL_KEY = 'kestrin_last_device_model_v1';
const DESTINATION_IDS: readonly DestinationId[] = ['kit', 'multisample', 'export', 'device'];

export interface Destination {
  id: DestinationId;
  label: string;
  cap: number;
  description: string;
  commitLabel(n: number): string;
}

export const LIST_CAP = 8;
export const EXPORT_CAP = 24;
export const SHORTEST_PLACED_S = 0.02;

/** Whether the model takes multisample uploads (and so a kit or multisample from here). */
export const takesMultisamples = (model: ModelId | undefined): boolean =>
  model === undefined || capabilitiesOf(model).multisampleUpload === 'verified';

const OTHER_MODELS = 'For an EP-133 or EP-1320, use Export Files or Send to Device.';
const NO_KIT: Partial<Record<ModelId, string>> = {
  'EP-133': "There's no Drum Kit here: the EP-133 can't play one made in the app.",
  'EP-1320': "There's no Drum Kit here: the EP-1320 can't take one from the app yet.",
};

/** The destinations offered for the target model (unknown: every one, worded for the EP-40). */
export function destinationsFor(
  model: ModelId | undefined,
  deviceDescription: string,
): Destination[] {
  const known = model !== undefined;
  const kit: Destination = {
    id: 'kit',
    label: 'Drum Kit',
    cap: LIST_CAP,
    description: known
      ? `Places kept slices on pads 1 to ${LIST_CAP}.`
      : `Places kept slices on pads 1 to ${LIST_CAP} of an EP-40 kit. ${OTHER_MODELS}`,
    commitLabel: (n) => `Place ${n} on Pads`,
  };
  const multi: Destination = {
    id: 'multisample',
    label: 'Multisample',
    cap: LIST_CAP,
    description: known
      ? 'Makes a multisample with one zone per kept slice.'
      : `Makes an EP-40 multisample with one zone per kept slice. ${OTHER_MODELS}`,
    commitLabel: () => 'Make Multisample',
  };
  const lists = takesMultisamples(model);
  const exp: Destination = {
    id: 'export',
    label: 'Export Files',
    cap: EXPORT_CAP,
    description: lists
      ? 'Saves each kept slice as a WAV file.'
      : `Saves each kept slice as a WAV. Load them with the EP Sample Tool, then pick a slice for each pad. ${NO_KIT[model!] ?? ''}`.trim(),
    commitLabel: (n) => (n === 1 ? 'Export 1 File' : `Export ${n} Files`),
  };
  const device: Destination = {
    id: 'device',
    label: 'Send to Device',
    cap: EXPORT_CAP,
    description: deviceDescription,
    commitLabel: (n) => `Send ${n} to Device`,
  };
  return lists ? [kit, multi, exp, device] : [exp, device];
}

/** The target model: the connected one, else the document's origin, else the last one seen. */
export function targetModel(
  connected: string | undefined,
  origin: string | undefined,
  remembered: string | null | undefined,
): ModelId | undefined {
  for (const m of [connected, origin, remembered]) if (isModelId(m)) return m;
  return undefined;
}

export function readStoredDestination(raw: string | null | undefined): DestinationId {
  return DESTINATION_IDS.includes(raw as DestinationId) ? (raw as DestinationId) : 'kit';
}

/** The destination the window opens on. */
export function defaultDestination(
  model: ModelId | undefined,
  mode: EditorMode,
  remembered: DestinationId,
): DestinationId {
  if (!takesMultisamples(model)) return remembered === 'export' ? 'export' : 'device';
  if (mode === 'kit') return 'kit';
  if (mode === 'multisample') return 'multisample';
  return remembered;
}

export interface KeptSlice {
  start: number;
  end: number;
  label?: string;
}

export type CheckResult = { ok: true } | { ok: false; title: string; message: string };

/** The refusals of a commit to pads or zones, before anything changes. */
export function checkListCommit(
  target: 'kit' | 'multisample',
  kept: readonly KeptSlice[],
  sampleRate: number,
): CheckResult {
  if (kept.length > LIST_CAP) {
    const what = target === 'kit' ? 'A kit sends 8 pads' : 'A multisample sends 8 zones';
    return {
      ok: false,
      title: 'Too Many Slices',
      message: `${what} to the EP-40. Keep ${LIST_CAP} slices or fewer.`,
    };
  }
  const short = kept.find((s) => (s.end - s.start) / sampleRate < SHORTEST_PLACED_S);
  if (short)
    return {
      ok: false,
      title: 'Slice Too Short',
      message: `The kept slice at ${(short.start / sampleRate).toFixed(2)}s is under 20ms, too short to play back cleanly. Move a marker next to it or skip it.`,
    };
  return { ok: true };
}

/** The question asked before a commit replaces other samples, or nothing to ask. */
export function replaceQuestion(
  doc: EditorDocument,
  chopped: ReadonlySet<string>,
): string | undefined {
  const list = doc.mode === 'kit' || doc.mode === 'multisample';
  const others = list
    ? doc.multisampleFiles.filter((e) => !chopped.has(e.id))
    : [doc.singleFile, doc.loopFile, doc.pitchedFile].filter(
        (e): e is NonNullable<typeof e> => !!e && !chopped.has(e.id),
      );
  const n = others.length;
  if (n === 0) return undefined;
  const tab = doc.mode === 'multisample';
  const what = tab
    ? n === 1
      ? 'the sample on the Multisample tab'
      : `the ${n} samples on the Multisample tab`
    : n === 1
      ? 'the loaded sample'
      : `all ${n} loaded samples`;
  const pronoun = n === 1 ? 'it' : 'them';
  return `Placing slices on pads or making a multisample replaces ${what}. Export Files leaves ${pronoun} alone, and Undo brings ${pronoun} back.`;
}

/** One new entry per kept slice: audio copied from the source, 16-bit, no loop; a kit's slice
 * i sits on pad i + 1, a multisample's on note 60 + i. */
export function chopLoads(
  source: AudioAsset,
  sampleName: string,
  kept: readonly KeptSlice[],
  target: 'kit' | 'multisample',
  kit: KitScale,
): ChopLoad[] {
  return kept.map((s, i) => {
    const start = Math.floor(s.start);
    const audio = sliceAsset(source, start, Math.floor(s.end) - start);
    const name = exportFileName(sampleName, i + 1, s.label);
    const root = target === 'kit' ? kitPadNote(PAD_FILL_ORDER[i], kit) : 60 + i;
    return {
      file: { name },
      audioBuffer: bufferFromAsset(audio),
      metadata: {
        duration: audio.frameCount / audio.sampleRate,
        sampleRate: audio.sampleRate,
        bitDepth: 16,
        channels: audio.channels.length,
        hasLoopData: false,
      },
      rootNoteOverride: root,
    };
  });
}

/** The toast after a commit to pads or zones. */
export function placedText(target: 'kit' | 'multisample', n: number): string {
  if (target === 'kit')
    return n === 1 ? '1 slice placed on pad 1.' : `${n} slices placed on pads 1 to ${n}.`;
  return `Multisample made from ${n} ${n === 1 ? 'slice' : 'slices'}.`;
}
