// What the page's buttons do: pin, delete, empty, save copies, restore, and settle interrupted
// restores, each with the notices it owes the user. Plain functions over the library client and
// a notifier, so the flows are tested without drawing anything.
import type { ProjectBinService, SampleRestoreService } from '../../library/binServices';
import type { LibraryClient } from '../../library/client';
import { toLibraryError } from '../../library/errors';
import type { CaptureEntry, EntryCopy, Op, RecycleEntry } from '../../library/types';
import type { SavedFilesOptions } from '../../platform/ui/notices';
import { baseName } from '../../platform/ui/notices';
import {
  commonFolder,
  deletionNote,
  emptiedMessage,
  errorText,
  failureSummary,
  joinNames,
  restoredMessage,
  savedItems,
  type FailedCopy,
} from './binModel';

export interface BinNotifier {
  /** Red, stays until closed. */
  error(title: string, message: string): void;
  notice(n: {
    id?: string;
    title: string;
    message: string;
    color: string;
    autoClose?: number | false;
  }): void;
  savedFiles(id: string, o: SavedFilesOptions): void;
  hide(id: string): void;
}

export interface BinActionsDeps {
  client: LibraryClient;
  notify: BinNotifier;
  /** The full entry list as the page holds it now. */
  entries: () => readonly RecycleEntry[];
  samples: SampleRestoreService;
  projects: ProjectBinService | null;
}

const messageOf = (e: unknown) => toLibraryError(e).message;

export function createBinActions(d: BinActionsDeps) {
  const { client, notify } = d;
  const nameOf = (id: string) => d.entries().find((e) => e.id === id)?.name;

  return {
    async pin(id: string, pinned: boolean): Promise<void> {
      try {
        await client.recyclePin(id, pinned);
      } catch (e) {
        notify.error(pinned ? 'Pin Failed' : 'Unpin Failed', errorText(messageOf(e)));
      }
    },

    async deleteOne(id: string): Promise<void> {
      try {
        const report = await client.recycleDelete(id);
        const note = deletionNote(report);
        if (note) notify.notice({ title: 'Not Deleted', message: note, color: 'yellow' });
      } catch (e) {
        notify.error('Delete Failed', errorText(messageOf(e)));
      }
    },

    async emptyBin(ids: string[]): Promise<void> {
      try {
        const report = await client.recycleEmpty(ids);
        notify.notice({ title: 'Bin Emptied', message: emptiedMessage(report), color: 'green' });
      } catch (e) {
        notify.error('Empty Bin Failed', errorText(messageOf(e)));
      }
    },

    async saveCopy(id: string): Promise<void> {
      const name = nameOf(id);
      const remark = `${name ?? 'That item'} is still in the Recycle Bin.`;
      try {
        const result = await client.saveCopyEntry(id);
        if (result.outcome === 'saved') {
          notify.savedFiles('bin-save-copy', {
            names: result.files.length > 0 ? result.files.map(baseName) : [name ?? ''],
            paths: result.files,
          });
        } else if (result.outcome === 'unavailable') {
          notify.error('Save a Copy Failed', "Save a Copy isn't available here.");
        }
      } catch (e) {
        notify.error(
          'Save a Copy Failed',
          errorText(messageOf(e), `${remark} Choose another folder and try again.`),
        );
      }
    },

    async saveCopies(ids: string[]): Promise<void> {
      const names = ids.map((id) => nameOf(id) ?? 'An item');
      const remark = `${joinNames(names)} ${names.length === 1 ? 'is' : 'are'} still in the Recycle Bin.`;
      notify.hide('bin-save-copies-missed');
      let failed: EntryCopy[];
      let saved: (EntryCopy & { status: 'saved' })[] = [];
      // Copies that reached the share sheet: every asked item that did not fail.
      let shared = 0;
      let outcome: 'saved' | 'shared';
      try {
        const result = await client.saveCopyEntries(ids);
        if (!result || result.outcome === 'cancelled') return;
        if (result.outcome === 'unavailable') {
          notify.error('Save Copies Failed', "Save Copies isn't available here.");
          return;
        }
        outcome = result.outcome;
        if (result.outcome === 'saved') {
          saved = result.entries.filter(
            (c): c is EntryCopy & { status: 'saved' } => c.status === 'saved',
          );
          failed = result.entries.filter((c) => c.status === 'failed');
        } else {
          failed = result.failed;
          if (result.count > 0) shared = Math.max(0, ids.length - failed.length);
        }
      } catch (e) {
        notify.error('Save Copies Failed', errorText(messageOf(e), remark));
        return;
      }
      // An item that failed as not found may have left the bin: list it again to tell.
      let listed: Set<string> | undefined;
      if (failed.some((f) => f.status === 'failed' && f.error.code === 'not-found')) {
        try {
          listed = new Set((await client.recycleList()).map((e) => e.id));
        } catch {
          listed = undefined;
        }
      }
      const failures: FailedCopy[] = failed.flatMap((f) =>
        f.status === 'failed'
          ? [{ entryId: f.entryId, name: nameOf(f.entryId) ?? 'An item', error: f.error }]
          : [],
      );
      const summary = failureSummary({
        asked: ids.length,
        saved: outcome === 'saved' ? saved.length : shared,
        outcome,
        failed: failures,
        listed,
      });
      const files = saved.flatMap((c) => c.files);
      if (outcome === 'saved' && files.length > 0) {
        notify.savedFiles('bin-save-copy', {
          names: files.map(baseName),
          paths: files,
          folder: commonFolder(savedItems(d.entries(), saved)),
          total: files.length + failures.length,
          ...(summary ? { detail: summary.message, tone: summary.tone, title: summary.title } : {}),
        });
      } else if (summary) {
        notify.notice({
          id: 'bin-save-copies-missed',
          title: summary.title,
          message: summary.message,
          color: summary.tone === 'partial' ? 'yellow' : 'red',
          autoClose: false,
        });
      }
    },

    async restore(id: string): Promise<void> {
      const entry = d.entries().find((e) => e.id === id);
      if (!entry) return;
      try {
        if (entry.type === 'library') {
          // A deleted library asset goes back through the library itself.
          const restored = await client.recycleRestore(entry.id);
          notify.notice({ title: 'Restored', message: restoredMessage(restored), color: 'green' });
        } else if (entry.type === 'device-capture' && entry.kind === 'ep:sample') {
          await d.samples.restoreSamples([entry as CaptureEntry]);
        } else if (entry.type === 'app-item' && entry.kind === 'ep:project') {
          if (!d.projects) throw new Error("The Project Library isn't available.");
          const restored = await d.projects.restoreBinProjects([entry.id]);
          const n = restored.length;
          if (n > 0)
            notify.notice({
              title: n === 1 ? 'Project Restored' : 'Projects Restored',
              message:
                n === 1
                  ? 'It’s back in the Project Library.'
                  : `${n} projects are back in the Project Library.`,
              color: 'green',
            });
        }
      } catch (e) {
        notify.error('Restore Failed', errorText(messageOf(e)));
      }
    },

    async leaveInterrupted(op: Op): Promise<void> {
      try {
        await d.samples.leaveInterrupted(op);
        notify.notice({
          title: 'Left in the Bin',
          message: 'Restore it again when you’re ready.',
          color: 'blue',
        });
      } catch (e) {
        notify.notice({
          title: 'Couldn’t Settle It',
          message: messageOf(e),
          color: 'red',
          autoClose: false,
        });
      }
    },

    async checkInterrupted(op: Op): Promise<void> {
      try {
        const result = await d.samples.checkInterrupted(op);
        if (result === 'finished')
          notify.notice({
            title: 'Sample Restored',
            message: `It’s in slot ${op.target?.slot ?? ''} on your EP.`,
            color: 'green',
          });
        else if (result === 'not-there')
          notify.notice({
            title: 'Not on the EP',
            message:
              'The slot doesn’t hold this sample. Leave it in the bin, then restore it again.',
            color: 'orange',
          });
        else if (result === 'not-connected')
          notify.notice({
            title: 'Connect the EP',
            message: 'Connect the EP it came from, then check again.',
            color: 'orange',
          });
      } catch (e) {
        notify.notice({
          title: 'Check Failed',
          message: messageOf(e),
          color: 'red',
          autoClose: false,
        });
      }
    },
  };
}

export type BinActions = ReturnType<typeof createBinActions>;
