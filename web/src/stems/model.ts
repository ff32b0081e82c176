// The shapes the stem commands answer with, read defensively (the reply crosses the bridge), and
// the stem names, labels and failure reasons every stem view shares.

export type ModelState = 'absent' | 'present' | 'unsupported' | 'corrupt';

export interface CatalogueEntry {
  id: string;
  label: string;
  description: string;
  sizeBytes: number;
  sha256: string;
  originUrl: string | null;
  originLabel: string;
  acceptanceVersion: number;
  licence: { name: string; version: string; text: string };
}

export interface ModelInfo {
  name: string;
  state: ModelState;
  size_bytes: number;
  matches_catalogue: boolean;
  stem_count: number;
  catalogue: CatalogueEntry | null;
}

export interface ModelStatus {
  models: ModelInfo[];
  sidecar_available: boolean;
}

export type StemKey = 'drums' | 'bass' | 'vocals' | 'other' | 'guitar' | 'piano';

export const STEM_LABELS: Record<StemKey, string> = {
  drums: 'Drums',
  bass: 'Bass',
  vocals: 'Vocals',
  other: 'Other',
  guitar: 'Guitar',
  piano: 'Piano',
};

export const FOUR_STEMS: StemKey[] = ['drums', 'bass', 'vocals', 'other'];
export const SIX_STEMS: StemKey[] = [...FOUR_STEMS, 'guitar', 'piano'];

export function stemsOfModel(model: string | null | undefined): StemKey[] {
  return model === 'htdemucs-6s' ? SIX_STEMS : FOUR_STEMS;
}

export function isStemKey(v: unknown): v is StemKey {
  return typeof v === 'string' && Object.prototype.hasOwnProperty.call(STEM_LABELS, v);
}

const MODEL_DESCRIPTIONS: Record<string, string> = {
  'htdemucs-4s-onnx': '4 stems, fast (drums, bass, vocals, other)',
  'htdemucs-4s': '4 stems, classic engine (drums, bass, vocals, other)',
  'htdemucs-6s': '6 stems (adds guitar and piano)',
};

export function modelLabel(m: Pick<ModelInfo, 'name' | 'catalogue'>): string {
  const label = m.catalogue?.label;
  return label ? label : (MODEL_DESCRIPTIONS[m.name] ?? m.name);
}

/** The results' row for the mix without vocals, once it was saved into the pack. */
export const INSTRUMENTAL_KEY = 'instrumental';

/** "Song (Drums)": the key's first letter capitalised. */
export function stemName(sourceName: string, key: string): string {
  return `${sourceName} (${key.charAt(0).toUpperCase()}${key.slice(1)})`;
}

/** A file name without its extension. */
export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

const str = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const num = (v: unknown, fallback = 0): number =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;
const obj = (v: unknown): Record<string, unknown> | null =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function readCatalogue(v: unknown): CatalogueEntry | null {
  const o = obj(v);
  if (!o || typeof o.id !== 'string') return null;
  const l = obj(o.licence) ?? {};
  return {
    id: o.id,
    label: str(o.label),
    description: str(o.description),
    sizeBytes: num(o.sizeBytes),
    sha256: str(o.sha256),
    originUrl: typeof o.originUrl === 'string' && o.originUrl !== '' ? o.originUrl : null,
    originLabel: str(o.originLabel),
    acceptanceVersion: num(o.acceptanceVersion),
    licence: { name: str(l.name), version: str(l.version), text: str(l.text) },
  };
}

const STATES: ModelState[] = ['absent', 'present', 'unsupported', 'corrupt'];

/** The status reply; anything that is not one reads as an error. */
export function readModelStatus(v: unknown): ModelStatus {
  const o = obj(v);
  if (!o || !Array.isArray(o.models)) throw new Error('The model status reply is not readable.');
  const models: ModelInfo[] = [];
  for (const m of o.models) {
    const e = obj(m);
    if (!e || typeof e.name !== 'string') continue;
    const state = STATES.includes(e.state as ModelState) ? (e.state as ModelState) : 'corrupt';
    models.push({
      name: e.name,
      state,
      size_bytes: num(e.size_bytes),
      matches_catalogue: e.matches_catalogue === true,
      stem_count: num(e.stem_count, stemsOfModel(e.name).length),
      catalogue: readCatalogue(e.catalogue),
    });
  }
  return { models, sidecar_available: o.sidecar_available === true };
}

export interface SeparateReply {
  source_name: string;
  model: string;
  duration_seconds: number | null;
  stems: { key: StemKey; path: string }[];
  measurement?: Record<string, unknown>;
}

export function readSeparateReply(v: unknown): SeparateReply {
  const o = obj(v);
  if (!o || !Array.isArray(o.stems)) throw new Error('The separation reply is not readable.');
  const stems: SeparateReply['stems'] = [];
  for (const s of o.stems) {
    const e = obj(s);
    if (e && isStemKey(e.key) && typeof e.path === 'string')
      stems.push({ key: e.key, path: e.path });
  }
  const d = o.duration_seconds;
  return {
    source_name: str(o.source_name),
    model: str(o.model),
    duration_seconds: typeof d === 'number' && Number.isFinite(d) && d >= 0 ? d : null,
    stems,
    measurement: obj(o.measurement) ?? undefined,
  };
}

const WORDS_LOW_MEMORY = [
  'not enough memory',
  'not enough free memory',
  "isn't enough memory",
  "isn't enough free memory",
  'out of memory',
  'failed to allocate memory',
];

const hasWord = (text: string, phrase: string) =>
  new RegExp(`(^|[^a-z])${phrase.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}([^a-z]|$)`).test(text);

/** The reason a failed split reports in its usage event; the first match wins. */
export function failureReason(code: string | undefined, message: string, stage: string): string {
  const m = message.toLowerCase();
  const has = (...parts: string[]) => parts.some((p) => m.includes(p));
  if (code === 'low_memory') return 'low_memory';
  if (m === 'cancelled' || has('was cancelled')) return 'cancelled';
  if (has('does not exist', 'no such file', 'permission')) return 'io';
  if (WORDS_LOW_MEMORY.some((p) => hasWord(m, p))) return 'low_memory';
  if (stage === 'interrupted' || has('interrupted')) return 'interrupted';
  if (has("isn't installed", 'not installed', 'no splitter pack', 'model check'))
    return 'model_missing';
  if (has('decode', 'audio packet', 'no audio could be', 'unsupported') || stage === 'decoding')
    return 'decode_failed';
  if (has('could not be read', 'disk', 'failed to move', 'failed to replace')) return 'io';
  return 'unknown';
}

/** The reason a failed pack import or removal reports. */
export function packFailureReason(message: string): string {
  const m = message.toLowerCase();
  const has = (...parts: string[]) => parts.some((p) => m.includes(p));
  if (has('demucs v3')) return 'unsupported_v3';
  if (has('not a recognised', 'unrecognised')) return 'unrecognised';
  if (has('incomplete', 'corrupt')) return 'corrupt';
  if (has('disk space')) return 'disk_space';
  if (has('in progress', 'wait for')) return 'busy';
  if (has('could not be read', 'could not be restored')) return 'io';
  return 'other';
}

/** The memory bucket of the started event, from the machine's memory. */
export function memoryBucket(totalBytes: number | null): string | undefined {
  if (totalBytes === null || !(totalBytes > 0)) return undefined;
  const gib = totalBytes / 1024 ** 3;
  if (gib < 4.75) return 'le4';
  if (gib < 6.75) return '6';
  if (gib < 10) return '8';
  return 'ge12';
}

/** The text of a failed download: a network failure gets the plain advice. */
export function downloadFailureText(message: string): string {
  if (message.startsWith('Download failed') || message.startsWith('Download interrupted'))
    return "The download couldn't finish. Check your internet connection and try again.";
  return message === '' ? 'The download stopped. Try again.' : message;
}
