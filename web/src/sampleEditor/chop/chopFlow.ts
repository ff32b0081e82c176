// The chop window's request (which audio it chops, and the pending "Chop Again"), and the
// commits that leave the window: slices onto pads or zones through `APPLY_CHOP`, or WAV files.
import {
  assetFromBuffer,
  sliceAsset,
  writePcmWav,
  type AudioAsset,
  type PcmBuffer,
} from '../../audio';
import { EXPORT_ZIP_LIMIT } from '../../platform/exportSaving';
import { log } from '../../platform/log';
import { valueStore } from '../../platform/valueStore';
import type { ModelId } from '../../sampler/models';
import type { EditorStore } from '../editorStore';
import {
  checkListCommit,
  chopLoads,
  EXPORT_CAP,
  placedText,
  takesMultisamples,
  type KeptSlice,
} from './destinations';
import { sliceDeviceNames } from '../send/slices';
import { exportFileName, sliceBase } from './sliceNames';

export interface ChopRequest {
  audio: PcmBuffer;
  name: string;
  /** Entries of the document this audio stands for: replacing them needs no question. */
  sampleIds: readonly string[];
  /** 24 when the source was 24-bit. */
  bitDepth: number;
}

/** The open chop window's request, or null. */
export const chopWindow = valueStore<ChopRequest | null>(null);
/** Opens the chop window on a request (also from a "Chop Again" button). */
export const openChop = (request: ChopRequest) => chopWindow.set(request);
/** The request a "Chop Again" button would reopen; forgotten when its toast closes. */
export const chopAgain = valueStore<ChopRequest | null>(null);

export type ListCommit =
  { ok: true; text: string; again: ChopRequest } | { ok: false; title: string; message: string };

/** Places the kept slices on pads or zones as one undoable step. */
export function commitToList(
  store: EditorStore,
  request: ChopRequest,
  target: 'kit' | 'multisample',
  kept: readonly KeptSlice[],
): ListCommit {
  const check = checkListCommit(target, kept, request.audio.sampleRate);
  if (!check.ok) return check;
  const doc = store.get().doc;
  const loads = chopLoads(assetFromBuffer(request.audio), request.name, kept, target, doc);
  store.dispatch({
    type: 'APPLY_CHOP',
    ...(doc.mode !== target ? { switchTo: target } : {}),
    loads,
  });
  const ids = store.get().doc.multisampleFiles.map((e) => e.id);
  return {
    ok: true,
    text: placedText(target, kept.length),
    again: { ...request, sampleIds: ids },
  };
}

export interface SliceFile {
  name: string;
  data: Uint8Array;
}

/** Each kept slice as a WAV (24-bit from a 24-bit source, else 16), empty slices left out. */
export function sliceFiles(
  source: AudioAsset,
  sampleName: string,
  bitDepth: number,
  kept: readonly KeptSlice[],
  model: ModelId | undefined,
): SliceFile[] {
  const short = takesMultisamples(model)
    ? undefined
    : sliceDeviceNames(
        sampleName,
        kept.map((s) => s.label ?? ''),
      );
  const out: SliceFile[] = [];
  kept.forEach((s, i) => {
    const from = Math.floor(s.start);
    const audio = sliceAsset(source, from, Math.floor(s.end) - from);
    if (audio.frameCount === 0) return;
    const name = short ? `${short[i]}.wav` : exportFileName(sampleName, i + 1, s.label);
    out.push({ name, data: writePcmWav(audio, bitDepth === 24 ? 24 : 16) });
  });
  return out;
}

export function tooManyToExport(kept: number): { title: string; message: string } | undefined {
  if (kept <= EXPORT_CAP) return undefined;
  return {
    title: 'Too Many Slices',
    message: `Export Files saves up to ${EXPORT_CAP} slices at once. Keep ${EXPORT_CAP} or fewer.`,
  };
}

export const zipNameOf = (sampleName: string) => `${sliceBase(sampleName)}_Slices`;

export const ZIP_TOO_LARGE = `On a phone or in the browser, you can export up to about ${
  EXPORT_ZIP_LIMIT / 2 / 1024 / 1024
} MB at once. Export fewer slices, or use the desktop app.`;

const INSTRUCTIONS: Partial<Record<ModelId, string>> = {
  'EP-133':
    'On the EP‑133, press SOUND and pick a pad, then hold SOUND and type the slot number. SHIFT with - or + moves ten at a time.',
  'EP-1320':
    'On the EP‑1320, press SONUS and pick a pad, then hold SONUS and type the slot number. ALTERO with - or + moves ten at a time.',
};

/** What the result adds for a model that loads slices with the EP Sample Tool. */
export function sampleToolHint(
  model: ModelId | undefined,
  saved: { kind: 'zip' } | { kind: 'files'; names: readonly string[] },
): string | undefined {
  const steps = model ? INSTRUCTIONS[model] : undefined;
  if (!steps) return undefined;
  const load =
    saved.kind === 'zip'
      ? 'Unzip it and load the WAVs with the EP Sample Tool.'
      : saved.names.length === 1
        ? `Load ${saved.names[0] ?? 'it'} with the EP Sample Tool.`
        : 'Load them with the EP Sample Tool.';
  return `${load} ${steps}`;
}

export function logExportFailure(slices: number, message: string): void {
  log('error', `[Chop] Export Files failed: slices=${slices}, ${message}`);
}
