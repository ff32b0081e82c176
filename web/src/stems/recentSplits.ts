// Recent splits: the engine's list of finished splits (newest reply wins), opening one as the
// result, deleting one, and the disk budget that prunes them.
import { stemName, withoutExtension, type StemKey } from './model';
import type { RecentSplit } from './clientState';
import { messageOf } from './clientWords';
import { StemsCore } from './core';

function readRecent(v: unknown): RecentSplit[] {
  if (!Array.isArray(v)) return [];
  const out: RecentSplit[] = [];
  for (const r of v) {
    if (typeof r !== 'object' || r === null) continue;
    const o = r as Record<string, unknown>;
    if (typeof o.jobId !== 'string' || !Array.isArray(o.stems)) continue;
    const stems: RecentSplit['stems'] = [];
    for (const s of o.stems) {
      const e = s as Record<string, unknown> | null;
      if (e && typeof e.key === 'string' && typeof e.path === 'string')
        stems.push({ key: e.key as StemKey, path: e.path });
    }
    out.push({
      jobId: o.jobId,
      sourceName: typeof o.sourceName === 'string' ? o.sourceName : '',
      model: typeof o.model === 'string' ? o.model : '',
      durationSeconds:
        typeof o.durationSeconds === 'number' && Number.isFinite(o.durationSeconds)
          ? o.durationSeconds
          : null,
      bitDepth: o.bitDepth === 24 ? 24 : 16,
      completedAt: typeof o.completedAt === 'number' ? o.completedAt : 0,
      sizeBytes: typeof o.sizeBytes === 'number' ? o.sizeBytes : undefined,
      stems,
    });
  }
  return out;
}

export class StemsRecentSplits extends StemsCore {
  protected recentGeneration = 0;

  async refreshRecent(): Promise<void> {
    const generation = ++this.recentGeneration;
    let list: RecentSplit[];
    try {
      list = readRecent(await this.deps.call('stems_list_recent'));
    } catch (e) {
      this.deps.log('warn', `[stems] recent splits failed: ${messageOf(e)}`);
      return;
    }
    if (generation === this.recentGeneration) this.patch({ recentSplits: list });
  }

  /** After a deletion, budget change or clearing: a shown result whose files went is let go. */
  async refreshAfterPrune(): Promise<void> {
    await this.refreshRecent();
    const s = this.get();
    const r = s.result;
    if (!r || s.recentSplits.some((x) => x.jobId === r.jobId)) return;
    if (r.packId) {
      this.patch({ result: { ...r, stems: r.stems.map((st) => ({ ...st, cachePath: null })) } });
    } else if (!s.job) {
      this.patch({ result: null });
    }
  }
  /** Shows a recent split as the result. */
  openRecent(record: RecentSplit): boolean {
    if (this.get().job || record.stems.length === 0) return false;
    const sourceName = withoutExtension(record.sourceName);
    this.patch({
      error: null,
      result: {
        sourceName,
        jobId: record.jobId,
        model: record.model,
        durationSeconds: record.durationSeconds,
        completedAt: record.completedAt,
        bitDepth: record.bitDepth === 24 ? 24 : 16,
        packId: null,
        packName: null,
        stems: record.stems.map((s) => ({
          key: s.key,
          name: stemName(sourceName, s.key),
          cachePath: s.path,
          entryId: null,
        })),
        librarySaveError: null,
        instrumentalEntryId: null,
      },
    });
    this.deps.track('stems_recent_opened', {
      age_h: Math.max(0, Math.floor((this.deps.now() - record.completedAt) / 3_600_000)),
    });
    return true;
  }

  /** Deletes a finished split's prepared copy of its song; its stems stay. */
  async clearPreparedInput(jobId: string): Promise<void> {
    await this.deps.call('stems_clear_input', { jobId }).catch((e: unknown) => {
      this.deps.log('warn', `[stems] clearPreparedInput: ${messageOf(e)}`);
    });
  }

  /** Deletes a recent split; refused for the running job and the shown result unless hidden. */
  async deleteRecent(jobId: string, resultHidden = false): Promise<boolean> {
    const s = this.get();
    if (s.job?.jobId === jobId) return false;
    if (s.result?.jobId === jobId && !resultHidden) return false;
    const before = s.recentSplits;
    this.recentGeneration++;
    this.patch({ recentSplits: before.filter((r) => r.jobId !== jobId) });
    try {
      await this.deps.call('stems_clear_job', { jobId });
    } catch {
      this.patch({ recentSplits: before });
      this.notify({
        id: 'stems-recent-delete',
        title: 'Split Not Deleted',
        message:
          "I couldn't delete that split's files, so it's still in the list. Close anything using them, then try again.",
        color: 'orange',
      });
      return false;
    }
    await this.refreshAfterPrune();
    return true;
  }

  recentUsage(): Promise<unknown> {
    return this.deps.call('stems_recent_usage');
  }

  async setRecentBudget(budgetBytes: number): Promise<unknown> {
    const usage = await this.deps.call('stems_set_recent_budget', { budgetBytes });
    await this.refreshAfterPrune();
    return usage;
  }

  async clearRecent(): Promise<unknown> {
    const reply = await this.deps.call('stems_clear_recent');
    await this.refreshAfterPrune();
    return reply;
  }
}
