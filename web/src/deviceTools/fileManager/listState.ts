// Whether the slot list can be trusted. Nothing is written while it is still reading or does not
// match the device: a write planned on a wrong list would land on a slot that is in use.

export type SlotListState = 'offline' | 'ready' | 'reading' | 'unverified';

export const READING_REFUSAL =
  'Still reading the device, so nothing was changed. Try again when the sample list has loaded.';
export const UNVERIFIED_REFUSAL =
  "The sample list doesn't match the device, so nothing was changed. Read the device again, then retry.";

export class SlotMapNotReadyError extends Error {
  constructor(readonly state: 'reading' | 'unverified') {
    super(state === 'reading' ? READING_REFUSAL : UNVERIFIED_REFUSAL);
    this.name = 'SlotMapNotReadyError';
  }
}

export interface ListFacts {
  connected: boolean;
  demo: boolean;
  /** A listing has finished since the connection. */
  loaded: boolean;
  /** The last listing failed. */
  failed: boolean;
  /** Files the last listing gave. */
  listedCount: number;
  /** What the device reports; null while unknown. */
  sampleCount: number | null;
}

export function slotListState(f: ListFacts): SlotListState {
  if (f.demo) return 'ready';
  if (!f.connected) return 'offline';
  if (f.failed) return 'unverified';
  if (!f.loaded) return 'reading';
  // An empty listing from a device that says it holds samples (or does not say) is no listing.
  if (f.listedCount === 0 && f.sampleCount !== 0) return 'unverified';
  return 'ready';
}

/** Throws the refusal for a write while the list is not trustworthy. */
export function assertSlotMapReady(state: SlotListState): void {
  if (state === 'reading' || state === 'unverified') throw new SlotMapNotReadyError(state);
}

export interface ListNotice {
  title: string;
  lines: string[];
  retry?: 'Read the Device Again';
  hint?: string;
}

export function listNotice(
  state: SlotListState,
  facts: Pick<ListFacts, 'failed' | 'sampleCount'>,
): ListNotice | undefined {
  if (state === 'reading')
    return {
      title: 'Reading the Device…',
      lines: [
        "Uploads start once the sample list has loaded, so nothing lands on a slot that's already in use.",
      ],
    };
  if (state !== 'unverified') return undefined;
  return {
    title: 'Sample List Not Confirmed',
    lines: [
      facts.failed || facts.sampleCount === null
        ? "I couldn't read the sample list from the device."
        : `The device reports ${facts.sampleCount} samples, but the list came back empty.`,
      'Uploads are paused so nothing overwrites a sample.',
    ],
    retry: 'Read the Device Again',
    hint: "If it still doesn't load, unplug the EP and connect it again.",
  };
}
