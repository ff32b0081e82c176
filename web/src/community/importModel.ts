// The item dialog's import: numbered attempts (a newer one or a reset voids older results), a
// pause to confirm a lossy conversion, then the Sample Editor's own file loading.
import { valueStore } from '../platform/valueStore';
import type { ImportConversion } from '../instruments';
import type { VantorelClient } from './client';
import { downloadItem, ImportFailure, prepareImport, type ImportedFile } from './importItem';

export type ImportState =
  | { kind: 'idle' }
  | { kind: 'importing' }
  | { kind: 'confirm'; file: ImportedFile; details: string[] }
  | { kind: 'error'; message: string };

export interface ImportDeps {
  client: VantorelClient;
  convert(bytes: Uint8Array): Promise<ImportConversion>;
  /** Hands the file to the editor; false when it did not load. */
  loadIntoEditor(file: ImportedFile): Promise<boolean>;
  navigate(path: string): void;
  track(name: string, properties?: Record<string, unknown>): void;
  online?: () => boolean;
}

export const CONFIRM_FIRST = 'Confirm or cancel the conversion above first.';

export function createImportModel(deps: ImportDeps) {
  const state = valueStore<ImportState>({ kind: 'idle' });
  const online = deps.online ?? (() => navigator.onLine);
  let attempt = 0;

  function fail(n: number, e: unknown) {
    if (n !== attempt) return;
    let message =
      e instanceof ImportFailure ? e.message : e instanceof Error ? e.message : String(e ?? '');
    if (!online()) message = 'No network connection. Reconnect and try again.';
    state.set({ kind: 'error', message: message || 'Import failed. Please try again.' });
    deps.track('vantorel_import_fail');
  }

  async function finish(n: number, file: ImportedFile) {
    state.set({ kind: 'importing' });
    try {
      const loaded = await deps.loadIntoEditor(file);
      if (n !== attempt) return;
      if (!loaded) throw new ImportFailure('The editor could not load this file.');
      deps.track('vantorel_import_success');
      state.set({ kind: 'idle' });
      deps.navigate('/sample-editor');
    } catch (e) {
      fail(n, e);
    }
  }

  return {
    state,
    async start(item: { id: string | number; title: string; slug?: string }) {
      const n = ++attempt;
      state.set({ kind: 'importing' });
      deps.track('vantorel_import_start');
      try {
        const download = await downloadItem(deps.client, String(item.id));
        if (n !== attempt) return;
        const prepared = await prepareImport(item.title, download, deps.convert);
        if (n !== attempt) return;
        if (prepared.kind === 'confirm') {
          state.set({ kind: 'confirm', file: prepared.file, details: prepared.details });
          deps.track('vantorel_import_lossy_confirm', {
            slug: item.slug ?? null,
            fidelity: prepared.fidelity,
          });
          return;
        }
        await finish(n, prepared.file);
      } catch (e) {
        fail(n, e);
      }
    },
    async confirm() {
      const s = state.get();
      if (s.kind !== 'confirm') return;
      await finish(attempt, s.file);
    },
    reset() {
      attempt++;
      state.set({ kind: 'idle' });
    },
  };
}

export type ImportModel = ReturnType<typeof createImportModel>;
