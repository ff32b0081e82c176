// The notices that tell the user what changed on the way to the device: rate conversions and
// settings that did not carry over, each batched into one notice 1,500 ms after the last report,
// and the EP-1320's one-time word about sample pitch. Where a notice is drawn is the page's
// business: it hands in a sink.
import { modelDisplayName, modelFromName } from './models';
import { settingsSentSummary, type SettingsChangeRecord } from './settingsSummaries';

export interface Notice {
  id?: string;
  title: string;
  message: string;
  color: 'red' | 'yellow' | 'blue';
  /** Milliseconds, or false to stay until closed. */
  autoClose: number | false;
  onClose?: () => void;
}

export type NoticeSink = (notice: Notice) => void;

export const NOTICE_BATCH_MS = 1_500;

/** Collects reports and shows one notice for all that arrive within the batching window. */
export class BatchedNotice<T> {
  private pending: T[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly build: (records: T[]) => Notice | undefined,
    private readonly sink: () => NoticeSink | null,
    private readonly delayMs = NOTICE_BATCH_MS,
  ) {}

  add(record: T): void {
    this.pending.push(record);
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), this.delayMs);
  }

  /** Shows what is pending now (when the owner ends, say). A notice never fails a transfer. */
  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const records = this.pending;
    this.pending = [];
    if (records.length === 0) return;
    try {
      const notice = this.build(records);
      if (notice) this.sink()?.(notice);
    } catch {
      // a notice that cannot be shown is dropped
    }
  }
}

// ---- rate conversions --------------------------------------------------------------------------

export interface ConversionRecord {
  name: string;
  product: string | null | undefined;
  fromRate: number;
  toRate: number;
}

/** 46,875 → "46.875 kHz"; 44,100 → "44.1 kHz". */
export function kilohertzText(rate: number): string {
  return `${Number((rate / 1000).toFixed(3))} kHz`;
}

function namesText(records: readonly ConversionRecord[]): string {
  const names = records.map((r) => (r.name.trim() === '' ? 'A sample' : r.name));
  if (names.length === 1) return names[0];
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names[0]}, ${names[1]} and ${names.length - 2} more`;
}

export function conversionNotice(records: readonly ConversionRecord[]): Notice | undefined {
  if (records.length === 0) return undefined;
  const one = records.length === 1;
  const rates = new Set(records.map((r) => r.toRate));
  const rate = rates.size === 1 ? kilohertzText(records[0].toRate) : 'the rate it plays at';
  return {
    id: 'sampler-rate-conversion',
    title: `Converted for the ${modelDisplayName(records[0].product)}`,
    message: `${namesText(records)} ${one ? 'was' : 'were'} converted to ${rate} so ${one ? 'it plays' : 'they play'} at the right pitch.`,
    color: 'blue',
    autoClose: 8_000,
  };
}

export function settingsNotice(records: readonly SettingsChangeRecord[]): Notice | undefined {
  const message = settingsSentSummary(records);
  if (!message) return undefined;
  return {
    id: 'sampler-settings-changed',
    title: "Some Settings Didn't Carry Over",
    message,
    color: 'yellow',
    autoClose: 10_000,
  };
}

// ---- the page's collectors -----------------------------------------------------------------------

let sink: NoticeSink | null = null;

/** Where the batched notices go; the device context sets it while it lives. */
export function setTransferNoticeSink(next: NoticeSink | null): void {
  sink = next;
}

export const conversionNotices = new BatchedNotice<ConversionRecord>(conversionNotice, () => sink);
export const settingsNotices = new BatchedNotice<SettingsChangeRecord>(settingsNotice, () => sink);

/** Shows every pending notice now (the device context calls it when it ends). */
export function flushTransferNotices(): void {
  conversionNotices.flush();
  settingsNotices.flush();
}

// ---- the EP-1320 rate notice ---------------------------------------------------------------------

export const EP1320_RATE_NOTICE_KEY = 'kestrin_1320_rate_notice_seen';

/** Once per install when an EP-1320 connects: why its older uploads may play off pitch. */
export function showEp1320RateNotice(
  product: string | null | undefined,
  show: NoticeSink,
  storage: Pick<Storage, 'getItem' | 'setItem'> | undefined = globalThis.localStorage,
): boolean {
  if (modelFromName(product) !== 'EP-1320') return false;
  let seen = false;
  try {
    seen = storage?.getItem(EP1320_RATE_NOTICE_KEY) === 'true';
  } catch {
    // unreadable storage shows the notice
  }
  if (seen) return false;
  show({
    id: 'ep1320-rate-notice',
    title: 'EP-1320 Sample Pitch',
    message:
      'The EP-1320 plays every sample at 46.875 kHz, so Kestrin now converts uploads to that rate. Samples sent at another rate before 1.7.3 play off pitch (44.1 kHz plays about a semitone sharp). Send them again to fix them.',
    color: 'blue',
    autoClose: false,
    onClose: () => {
      try {
        storage?.setItem(EP1320_RATE_NOTICE_KEY, 'true');
      } catch {
        // a storage failure only means the notice comes again
      }
    },
  });
  return true;
}
