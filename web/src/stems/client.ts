// `StemsClient`: the interface's one owner of the stem commands. One store for the whole
// interface, so a split keeps running (and its progress keeps arriving) while the user is on
// other pages. Late replies are recognised by job id and generation numbers and dropped.
// The flows live in layers, each in its own file: `core.ts` (store, storage, notices),
// `recentSplits.ts`, `modelPacks.ts`, `separation.ts`; here the last result and the library.
import { convertStem, bytesReader, readAll, type PieceReader } from './stemWav';
import { INSTRUMENTAL_KEY, stemName } from './model';
import { LAST_RESULT_KEY, type PackSummaryLike, type StemResult } from './clientState';
import { messageOf } from './clientWords';
import { StemsSeparation } from './separation';

export * from './clientState';

export class StemsClient extends StemsSeparation {
  private interruptChecked = false;
  private restored = false;

  /** What each user of the client runs when it appears. */
  async use(): Promise<void> {
    if (!this.interruptChecked) {
      this.interruptChecked = true;
      this.checkInterrupted();
    }
    if (!(await this.refreshModelStatus())) return;
    if (!this.restored) {
      this.restored = await this.restoreLastResult();
    }
    await this.refreshRecent();
  }
  private async restoreLastResult(): Promise<boolean> {
    const s = this.get();
    if (s.result || s.job) return true;
    const rec = this.read(LAST_RESULT_KEY) as { version?: unknown; result?: StemResult } | null;
    const saved = rec?.version === 1 ? rec.result : null;
    if (!saved || typeof saved.packId !== 'string' || !Array.isArray(saved.stems)) return true;
    let packs: PackSummaryLike[];
    try {
      packs = await this.deps.packs.list();
    } catch {
      return false;
    }
    const pack = packs.find((p) => p.id === saved.packId);
    const present = new Set(pack?.sampleSummaries.map((e) => e.id) ?? []);
    const stems = saved.stems
      .filter((st) => st.entryId !== null && present.has(st.entryId))
      .map((st) => ({ ...st, cachePath: null }));
    if (!pack || stems.length === 0) {
      this.forget(LAST_RESULT_KEY);
      return true;
    }
    const now = this.get();
    if (now.result || now.job) return true;
    this.patch({
      result: {
        ...saved,
        bitDepth: saved.bitDepth === 24 ? 24 : 16,
        packName: pack.name,
        stems,
        instrumentalEntryId:
          saved.instrumentalEntryId && present.has(saved.instrumentalEntryId)
            ? saved.instrumentalEntryId
            : null,
      },
    });
    return true;
  }
  /** The bytes of each stem: its job-folder file, else its library entry. */
  async readStemBytes(result: StemResult, keys: string[]): Promise<Map<string, Uint8Array>> {
    const out = new Map<string, Uint8Array>();
    for (const key of keys) {
      if (key !== INSTRUMENTAL_KEY && !result.stems.some((s) => s.key === key)) continue;
      out.set(key, await readAll(await this.openStem(result, key)));
    }
    return out;
  }

  /** A stem to read in pieces: its job-folder file, else its library entry. */
  async openStem(result: StemResult, key: string): Promise<PieceReader> {
    if (key === INSTRUMENTAL_KEY) {
      const id = result.instrumentalEntryId;
      const entry = result.packId && id ? await this.deps.packs.getEntry(result.packId, id) : null;
      if (!entry) {
        throw new Error(`"${stemName(result.sourceName, key)}" is no longer in the library.`);
      }
      return bytesReader(entry.audioData);
    }
    const stem = result.stems.find((s) => s.key === key);
    if (!stem) throw new Error(`No ${key} stem in this split.`);
    if (stem.cachePath) {
      try {
        const reader = await this.deps.openFile(stem.cachePath);
        this.deps.log('info', '[stems] openStem: cache hit');
        return reader;
      } catch {
        this.deps.log('warn', '[stems] openStem: cache read failed');
      }
    } else {
      this.deps.log('info', '[stems] openStem: no cachePath');
    }
    if (!result.packId) throw new Error('The stem files are no longer available.');
    const entry = stem.entryId ? await this.deps.packs.getEntry(result.packId, stem.entryId) : null;
    if (!entry) throw new Error(`"${stem.name}" is no longer in the library.`);
    return bytesReader(entry.audioData);
  }
  /** Saves every stem not yet in the library into the result's pack. */
  async saveToLibrary(): Promise<boolean> {
    const s = this.get();
    const start = s.result;
    if (s.saving || !start || (start.packId && !start.librarySaveError)) return false;
    const L = '[stems] saveToLibrary:';
    const jobId = start.jobId;
    let result: StemResult = start;
    const total = start.stems.length;
    this.patch({ saving: true });
    try {
      const packName = `${start.sourceName} Stems`;
      const packs = await this.deps.packs.list();
      let pack = start.packId ? packs.find((p) => p.id === start.packId) : undefined;
      if (!pack) {
        const created = await this.deps.packs.add({
          name: packName,
          description: `Stems separated from "${start.sourceName}" with Stem Splitter.`,
          samples: [],
        });
        this.deps.log('info', `${L} created pack ${created.id}`);
        pack = { id: created.id, name: created.name, sampleSummaries: [] };
        if (start.packId)
          result = { ...result, stems: result.stems.map((x) => ({ ...x, entryId: null })) };
      }
      const packId = pack.id;
      result = this.updateResult(jobId, (r) => ({
        ...r,
        stems: result.stems,
        packId,
        packName: pack.name,
      })) ?? { ...result, packId, packName: pack.name };
      this.persistResult(result);
      for (const stem of result.stems) {
        if (stem.entryId) continue;
        if (!stem.cachePath) throw new Error(`No file for ${stem.name}`);
        const data = await convertStem(await this.deps.openFile(stem.cachePath), result.bitDepth);
        const channels = data[22] | (data[23] << 8);
        const sampleRate = data[24] | (data[25] << 8) | (data[26] << 16) | (data[27] << 24);
        const entry = await this.deps.packs.appendSample(packId, {
          name: stem.name,
          audioData: data,
          audioByteLength: data.length,
          sampleRate,
          bitDepth: result.bitDepth,
          channels,
          sourceLabel: 'Stem Splitter',
        });
        this.deps.log('info', `${L} added ${stem.key}`);
        const withEntry = (r: StemResult): StemResult => ({
          ...r,
          stems: r.stems.map((x) => (x.key === stem.key ? { ...x, entryId: entry.id } : x)),
        });
        result = this.updateResult(jobId, withEntry) ?? withEntry(result);
        this.persistResult(result);
      }
      result = this.updateResult(jobId, (r) => ({ ...r, librarySaveError: null })) ?? result;
      this.persistResult(result);
      this.deps.track('stems_library_saved', { stems: total });
      this.notify({
        id: 'stems-saved',
        title: 'Saved to Library',
        message: `"${pack.name}" is in your sample library.`,
        color: 'green',
      });
      return true;
    } catch (e) {
      const saved = result.stems.filter((x) => x.entryId).length;
      this.deps.log('error', `${L} failed: ${messageOf(e)}`);
      const text =
        saved > 0
          ? `Only ${saved} of ${total} stems reached your library. The rest are still in Recent Splits for now, so export the ones you want to keep.`
          : 'The stems could not be saved to your library. You can try again, or export the ones you want to keep.';
      this.updateResult(jobId, (r) => ({ ...r, librarySaveError: text }));
      this.deps.track('stems_library_save_failed', { saved });
      this.notify({ id: 'stems-saved', title: 'Save Incomplete', message: text, color: 'orange' });
      return false;
    } finally {
      this.patch({ saving: false });
    }
  }

  recordInstrumental(entryId: string): void {
    const r = this.get().result;
    if (!r) return;
    const next = { ...r, instrumentalEntryId: entryId };
    this.patch({ result: next });
    this.persistResult(next);
  }
}
