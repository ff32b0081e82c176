// The launch step of the bin: finish device restores that committed but never left the bin, bring
// the older sample bin across, then let the projects bring theirs. One run is shared by every
// caller; a failed run is forgotten so the next caller runs it again.
import { log } from '../platform/log';
import { getPreference } from '../platform/preferences';
import { libraryBackend } from './backend';
import type { LibraryClient } from './client';
import {
  finishCommittedCaptureRestores,
  importLegacyEntries,
  legacyCaptureEntry,
  legacyExpiry,
  stageMember,
  type LegacyItem,
} from './flows';
import {
  LEGACY_DB_NAME,
  SAMPLES_STORE,
  legacySampleAudio,
  listLegacySamples,
  removeLegacySample,
  type LegacySampleRow,
} from './legacyBin';
import { plural } from '../platform/plural';

export interface LaunchImportHooks {
  /** The library's device instance for a serial (one sighting per serial, shared). */
  sightDevice: (client: LibraryClient, serial: string) => Promise<string>;
  /** The projects' own launch step (their older bin and their reconciliation). */
  projectLaunchStep: () => Promise<void>;
  now: () => number;
}

const defaultHooks: LaunchImportHooks = {
  sightDevice: async (client, serial) =>
    (await client.deviceSighted({ familyId: 'ep', modelId: 'EP', name: 'EP', serial })).id,
  projectLaunchStep: async () => {},
  now: () => Date.now(),
};

let hooks: LaunchImportHooks = defaultHooks;
let run: Promise<void> | null = null;

export function configureLaunchImport(h: Partial<LaunchImportHooks>): void {
  hooks = { ...hooks, ...h };
}

// Control characters (C0, DEL and C1) are exactly what this pattern removes: the library refuses
// a name holding any of them, so a row whose name kept a C1 control would fail at every launch.
// eslint-disable-next-line no-control-regex
const NAME_CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

/** The name an old row gets in the bin. */
export function legacySampleName(name: unknown, slot: unknown): string {
  const cleaned = String(name ?? '')
    .replace(NAME_CONTROLS, '')
    .replace(/[/\\]/g, '-');
  return cleaned.trim() === '' ? `Slot ${String(slot)}` : cleaned;
}

const STORE = `${LEGACY_DB_NAME}/${SAMPLES_STORE}`;

async function importOldSamples(client: LibraryClient): Promise<void> {
  let retention: unknown;
  try {
    retention = await getPreference('recycleBinRetentionDays');
  } catch {
    retention = undefined;
  }
  const rows = await listLegacySamples();
  const items: LegacyItem[] = [];
  let noAudio = 0;
  let unread = 0;
  for (const row of rows) {
    try {
      const audio = await legacySampleAudio(row.key);
      if (!audio) {
        noAudio++;
        continue;
      }
      items.push({
        entry: await buildEntry(client, row, audio, retention),
        remove: () => removeLegacySample(row.key),
      });
    } catch (e) {
      unread++;
      log('warn', `[RecycleBin] Couldn't read old sample ${row.key}: ${String(e)}`);
    }
  }
  if (rows.length === 0) return;
  const summary = await importLegacyEntries(client, items);
  log(
    'info',
    `[RecycleBin] Old sample bin: ${summary.imported} imported, ${summary.alreadyImported} already in, ` +
      `${summary.failed.length} kept for next launch, ${noAudio} with no audio, ${unread} unread`,
  );
}

async function buildEntry(
  client: LibraryClient,
  row: LegacySampleRow,
  audio: Uint8Array,
  retention: unknown,
) {
  const serial = typeof row.serial === 'string' ? row.serial : '';
  const deletedAt = typeof row.deletedAt === 'number' ? row.deletedAt : hooks.now();
  const deviceInstanceId = await hooks.sightDevice(client, serial);
  const member = await stageMember(client, `${String(row.slot)}.pcm`, 'audio', audio);
  return legacyCaptureEntry(
    {
      store: STORE,
      id: row.key,
      kind: 'ep:sample',
      name: legacySampleName(row.name, row.slot),
      deletedAt,
      size: typeof row.size === 'number' ? row.size : -1,
      slot: String(row.slot),
      metadata: {
        serial: row.serial,
        slot: row.slot,
        nodeId: row.nodeId,
        deviceName: row.name,
        device: row.metadata,
      },
    },
    member,
    { deviceInstanceId, expiresAt: legacyExpiry(deletedAt, retention, hooks.now()) },
  );
}

async function launchStep(): Promise<void> {
  const client = await libraryBackend();
  if (!client) return;
  const errors: unknown[] = [];
  try {
    const finished = await finishCommittedCaptureRestores(client);
    if (finished.length > 0)
      log('info', `[RecycleBin] Finished ${plural(finished.length, 'interrupted restore')}`);
  } catch (e) {
    errors.push(e);
  }
  try {
    await importOldSamples(client);
  } catch (e) {
    errors.push(e);
  }
  try {
    await hooks.projectLaunchStep();
  } catch (e) {
    errors.push(e);
  }
  if (errors.length > 0) throw errors[0];
}

/** The launch import: one shared run; a failed run is logged and forgotten. */
export function recycleLaunchImport(): Promise<void> {
  if (!run) {
    const attempt = launchStep();
    run = attempt;
    attempt.catch((e) => {
      log(
        'error',
        `[RecycleBin] Launch import failed: ${e instanceof Error ? e.message : String(e)}`,
      );
      if (run === attempt) run = null;
    });
  }
  return run;
}

/** Tests start from a page whose launch import has not run. */
export function resetLaunchImportForTests(): void {
  hooks = defaultHooks;
  run = null;
}
