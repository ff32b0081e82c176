// A sample pack and its entries as stored, summarised and added: the shapes the store and the
// ways audio becomes an entry share.
export interface PackEntry {
  id: string;
  name: string;
  /** WAV bytes; empty in a stored row whose audio lives in its folder. */
  audioData: Uint8Array;
  audioByteLength: number;
  sampleRate: number;
  bitDepth: number;
  channels: number;
  rootNote?: number;
  sourceLabel?: string;
  /** 1-999: where it goes on a sampler; unique within a pack. */
  slot?: number;
}

export interface SamplePack {
  id: string;
  name: string;
  description?: string;
  tags?: string[];
  createdAt: number;
  modifiedAt: number;
  samples: PackEntry[];
  dataDir?: string;
}

export type EntrySummary = Omit<PackEntry, 'audioData'>;

export interface PackSummary {
  id: string;
  name: string;
  createdAt: number;
  modifiedAt: number;
  description?: string;
  tags?: string[];
  sampleCount: number;
  totalBytes: number;
  sampleSummaries: EntrySummary[];
}

export type NewPackEntry = Omit<PackEntry, 'id'> & { id?: string };
export type NewPack = Omit<
  SamplePack,
  'id' | 'createdAt' | 'modifiedAt' | 'dataDir' | 'samples'
> & {
  samples: NewPackEntry[];
};
