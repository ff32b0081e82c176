// The changes the native library tells after each successful command (the core's own table), so
// the doubles send the pages the same `plugin:vantorel-library:changed` events the real plugin
// sends, in the same order, before the command's reply.
import { LIBRARY_CHANGED_EVENT, type BridgeListen } from '../../src/library/client';
import type { LibraryEvent } from '../../src/library/events';

type Named = Record<string, unknown>;

const JOURNAL = (opIds: string[]): LibraryEvent => ({ type: 'journal-changed', opIds });
const RECYCLE: LibraryEvent = { type: 'recycle-changed' };
const DEVICES: LibraryEvent = { type: 'devices-changed' };
const ASSETS = (assetIds: string[]): LibraryEvent => ({ type: 'assets-changed', assetIds });

const id = (reply: unknown) => (reply as { id: string }).id;
const assetId = (reply: unknown) => (reply as { asset: { id: string } }).asset.id;
const deleted = (reply: unknown) =>
  (reply as { deleted: unknown[] }).deleted.length > 0 ? [RECYCLE, JOURNAL([])] : [];
const restored = (reply: unknown) => [ASSETS([assetId(reply)]), RECYCLE, JOURNAL([])];

const CHANGES: Record<string, (args: Named, reply: unknown) => LibraryEvent[]> = {
  import: (_a, r) => [ASSETS([assetId(r)]), JOURNAL([])],
  rename_asset: (_a, r) => [ASSETS([assetId(r)])],
  update_asset: (_a, r) => [ASSETS([id(r)])],
  delete_asset: (a) => [ASSETS([a.id as string]), RECYCLE, JOURNAL([])],
  recycle_restore: (_a, r) => restored(r),
  recycle_undo_delete: (_a, r) => restored(r),
  recycle_pin: () => [RECYCLE],
  recycle_delete: (_a, r) => deleted(r),
  recycle_empty: (_a, r) => deleted(r),
  recycle_capture: () => [RECYCLE, JOURNAL([])],
  recycle_assign_device: () => [RECYCLE],
  recycle_finish_capture_restore: () => [RECYCLE],
  recycle_put_app_item: () => [RECYCLE, JOURNAL([])],
  recycle_begin_app_restore: (_a, r) => [JOURNAL([id(r)])],
  recycle_finish_app_restore: (a) => [RECYCLE, JOURNAL([a.opId as string])],
  recycle_cancel_app_restore: (_a, r) => [JOURNAL([id(r)])],
  recycle_import_legacy: (_a, r) =>
    (r as { outcome: string }[]).some((x) => x.outcome === 'imported')
      ? [RECYCLE, JOURNAL([])]
      : [],
  purge_expired: (_a, r) => ((r as { purged: unknown[] }).purged.length > 0 ? [RECYCLE] : []),
  journal_begin: (_a, r) => [JOURNAL([id(r)])],
  journal_attach_recovery: (_a, r) => [JOURNAL([id(r)])],
  journal_advance: (_a, r) => [JOURNAL([id(r)])],
  journal_fail: (_a, r) => [JOURNAL([id(r)])],
  journal_resolve: (_a, r) => [JOURNAL([id(r)])],
  device_sighted: () => [DEVICES],
  device_bind: () => [DEVICES],
  device_rename: () => [DEVICES],
};

/** What a successful library command (its plain name) changed. */
export function changesOf(command: string, args: Named, reply: unknown): LibraryEvent[] {
  return CHANGES[command]?.(args, reply) ?? [];
}

/** A double's event channel: `listen` as the bridge offers it, `tell` to send. */
export function changeChannel(): {
  listen: BridgeListen;
  tell(events: LibraryEvent[]): void;
} {
  const handlers = new Set<(payload: unknown) => void>();
  return {
    listen: (event, handler) => {
      if (event !== LIBRARY_CHANGED_EVENT) return Promise.resolve(() => {});
      handlers.add(handler);
      return Promise.resolve(() => {
        handlers.delete(handler);
      });
    },
    tell(events) {
      for (const e of events) for (const h of [...handlers]) h(e);
    },
  };
}
