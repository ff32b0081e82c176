// The client's shared core: its one store, local storage, the notices (shown in the background only
// while the page is hidden) and the shown result's updates.
import { valueStore } from '../platform/valueStore';
import { createLivePeaks } from './livePeaks';
import {
  EMPTY_DRAFT,
  LAST_RESULT_KEY,
  type Notice,
  type StemResult,
  type StemsDeps,
  type StemsDraft,
  type StemsState,
} from './clientState';
import { BACKGROUND_NOTICES } from './clientWords';

const INITIAL: StemsState = {
  modelStatus: null,
  modelStatusFailed: false,
  importing: false,
  downloading: null,
  saving: false,
  deleting: null,
  job: null,
  result: null,
  recentSplits: [],
  error: null,
  lastSourcePath: null,
  lastSourceName: null,
  draft: EMPTY_DRAFT,
};

export class StemsCore {
  readonly state = valueStore<StemsState>(INITIAL);
  readonly peaks = createLivePeaks();
  private pageVisible = false;
  private shownNotices = new Set<string>();

  constructor(protected readonly deps: StemsDeps) {}

  get(): StemsState {
    return this.state.get();
  }

  protected patch(p: Partial<StemsState>): void {
    this.state.set({ ...this.state.get(), ...p });
  }

  protected notify(n: Notice): void {
    this.shownNotices.add(n.id);
    this.deps.notify(n);
  }

  protected background(n: Notice): void {
    if (!this.pageVisible) this.notify(n);
  }

  protected store(key: string, value: unknown): void {
    try {
      this.deps.storage.setItem(key, JSON.stringify(value));
    } catch {
      // Local-storage failures are ignored: the state in memory still holds.
    }
  }

  protected forget(key: string): void {
    try {
      this.deps.storage.removeItem(key);
    } catch {
      // ignored as above
    }
  }

  protected read(key: string): unknown {
    try {
      const text = this.deps.storage.getItem(key);
      return text === null ? null : JSON.parse(text);
    } catch {
      return null;
    }
  }

  /** The page tells whether it is visible: its own views replace the background notices. */
  setPageVisible(visible: boolean): void {
    this.pageVisible = visible;
    if (visible) {
      this.deps.hideNotices([...this.shownNotices].filter((id) => BACKGROUND_NOTICES.includes(id)));
      return;
    }
    if (this.get().job)
      this.notify({
        id: 'stems-still',
        title: 'Still Separating',
        message: 'Separation continues in the background.',
        color: 'blue',
      });
  }

  setDraft(draft: Partial<StemsDraft>): void {
    this.patch({ draft: { ...this.get().draft, ...draft } });
  }

  /** Whether the page may be shown: null while unknown. */
  available(): boolean | null {
    const s = this.get();
    return s.modelStatus ? s.modelStatus.sidecar_available : null;
  }

  resetResult(): void {
    this.patch({ result: null, error: null });
  }

  clearError(): void {
    this.patch({ error: null });
  }
  protected persistResult(result: StemResult): void {
    if (!result.packId) return;
    this.store(LAST_RESULT_KEY, {
      version: 1,
      result: { ...result, stems: result.stems.map((s) => ({ ...s, cachePath: null })) },
    });
  }

  /** Updates the shown result unless another result replaced it meanwhile. */
  protected updateResult(jobId: string, change: (r: StemResult) => StemResult): StemResult | null {
    const r = this.get().result;
    if (!r || r.jobId !== jobId) return null;
    const next = change(r);
    this.patch({ result: next });
    return next;
  }
}
