// The Stem Splitter's state as the interface holds it, and what the client is given to reach the
// engine, the sample library and local storage.
import type { ModelStatus, StemKey } from './model';
import type { PieceReader } from './stemWav';

export const RUNNING_JOB_KEY = 'kestrin_stems_running_job';
export const LAST_RESULT_KEY = 'kestrin_stems_last_result';
export const BIT_DEPTH_KEY = 'kestrin_stems_bit_depth';
export const INTERRUPTED_MESSAGE = 'The split stopped when the app was closed. Try again.';
export const STAGING_FOLDER = 'stems-inputs';

export interface StemJob {
  jobId: string;
  sourcePath: string;
  sourceName: string;
  durationSeconds: number | null;
  model: string | null;
  pct: number;
  stage: string;
  startedAt: number;
  lastEventAt: number;
}

export interface ResultStem {
  key: StemKey;
  name: string;
  cachePath: string | null;
  entryId: string | null;
}

export interface StemResult {
  sourceName: string;
  jobId: string;
  model: string;
  durationSeconds: number | null;
  completedAt: number;
  bitDepth: 16 | 24;
  packId: string | null;
  packName: string | null;
  stems: ResultStem[];
  librarySaveError: string | null;
  instrumentalEntryId?: string | null;
}

export interface StemError {
  stage: string;
  message: string;
  code?: string;
}

export interface RecentSplit {
  jobId: string;
  sourceName: string;
  model: string;
  durationSeconds: number | null;
  bitDepth: number;
  completedAt: number;
  sizeBytes?: number;
  stems: { key: StemKey; path: string }[];
}

export interface StemsDraft {
  sourcePath: string | null;
  sourceName: string | null;
  sourceDuration: number | null;
  region: { start: number; end: number } | null;
  selectedModel: string | null;
}

export interface StemsState {
  modelStatus: ModelStatus | null;
  modelStatusFailed: boolean;
  importing: boolean;
  downloading: { model: string; received: number; total: number } | null;
  saving: boolean;
  deleting: string | null;
  job: StemJob | null;
  result: StemResult | null;
  recentSplits: RecentSplit[];
  error: StemError | null;
  lastSourcePath: string | null;
  lastSourceName: string | null;
  draft: StemsDraft;
}

export const EMPTY_DRAFT: StemsDraft = {
  sourcePath: null,
  sourceName: null,
  sourceDuration: null,
  region: null,
  selectedModel: null,
};

export interface Notice {
  id: string;
  title: string;
  message: string;
  color: 'blue' | 'green' | 'orange' | 'red' | 'yellow';
  action?: { label: string; run: () => void };
}

export interface PackSummaryLike {
  id: string;
  name: string;
  sampleSummaries: { id: string; name: string }[];
}

/** The sample library's packs, as the stems use them. */
export interface StemPacks {
  list(): Promise<PackSummaryLike[]>;
  add(pack: {
    name: string;
    description: string;
    samples: [];
  }): Promise<{ id: string; name: string }>;
  appendSample(
    packId: string,
    sample: {
      name: string;
      audioData: Uint8Array;
      audioByteLength: number;
      sampleRate: number;
      bitDepth: number;
      channels: number;
      sourceLabel: string;
    },
  ): Promise<{ id: string }>;
  getEntry(packId: string, entryId: string): Promise<{ audioData: Uint8Array } | null>;
}

export type StemsCall = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
export type StemsListen = (
  event: string,
  handler: (payload: unknown) => void,
) => Promise<() => void>;

export interface StemsDeps {
  call: StemsCall;
  listen: StemsListen;
  packs: StemPacks;
  /** Opens a file named by its absolute path for reading in pieces. */
  openFile: (path: string) => Promise<PieceReader>;
  storage: {
    getItem(k: string): string | null;
    setItem(k: string, v: string): void;
    removeItem(k: string): void;
  };
  notify: (n: Notice) => void;
  hideNotices: (ids: string[]) => void;
  track: (name: string, props?: Record<string, unknown>) => void;
  log: (level: 'info' | 'warn' | 'error', message: string) => void;
  uuid: () => string;
  now: () => number;
  openPage: () => void;
  considerReview: () => void;
}
