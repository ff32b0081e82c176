// The offer at start: which tool's unsaved work is offered, and what Recover and Delete do.
import { log } from '../platform/log';
import {
  mostRecentOfType,
  recoverableTool,
  setRecoveryPending,
  type PersistenceDeps,
} from './sessionPersistence';
import { sessionStore, type SessionRecord, type SessionType } from './sessionStore';
import { plural } from '../platform/plural';

/** The tools are asked in this order; the first one with a session wins. */
export const CHECK_ORDER: readonly SessionType[] = [
  'autosampler',
  'multisample',
  'batch_processor',
];

export const TOOL_ROUTES: Record<SessionType, string> = {
  autosampler: '/auto-sampler',
  multisample: '/sample-editor',
  batch_processor: '/batch-processor',
};

/** The session to offer, or null; a tool whose check fails counts as having none. */
export async function findRecoverableSession(
  deps?: PersistenceDeps,
): Promise<SessionRecord | null> {
  for (const type of CHECK_ORDER) {
    const tool = recoverableTool(type);
    try {
      const found = tool?.checkForRecoverableSession
        ? await tool.checkForRecoverableSession()
        : await mostRecentOfType(type, deps);
      if (found) return found;
    } catch (e) {
      log('warn', `[SessionRecovery] Could not check ${type} for unsaved work: ${String(e)}`);
    }
  }
  return null;
}

export interface RecoverEnv {
  /** The Auto-Sampler exists on this platform. */
  autoSamplerAvailable: boolean;
  navigate: (path: string) => void;
  store?: Pick<typeof sessionStore, 'delete'>;
}

async function deleteQuietly(store: RecoverEnv['store'], id: string) {
  try {
    await (store ?? sessionStore).delete(id);
  } catch {
    // Logged by the store; an old record is cleared after 7 days anyway.
  }
}

/** "Recover Session": restores the tool, opens it, and deletes the record unless it failed. */
export async function recoverSession(
  record: SessionRecord,
  env: RecoverEnv,
): Promise<'recovered' | 'kept' | 'deleted'> {
  const type = record.metadata.type;
  try {
    if (type === 'autosampler' && !env.autoSamplerAvailable) {
      await deleteQuietly(env.store, record.metadata.id);
      return 'deleted';
    }
    let ok = false;
    try {
      const tool = recoverableTool(type);
      if (!tool) throw new Error(`no ${type} tool to restore into`);
      ok = (await tool.recoverSession(record)) !== false;
    } catch (e) {
      log('error', `[SessionRecovery] Could not restore the ${type} session: ${String(e)}`);
    }
    env.navigate(TOOL_ROUTES[type]);
    if (!ok) return 'kept';
    await deleteQuietly(env.store, record.metadata.id);
    return 'recovered';
  } finally {
    setRecoveryPending(false);
  }
}

/** "Delete Session". */
export async function discardSession(record: SessionRecord, env: Pick<RecoverEnv, 'store'> = {}) {
  try {
    await deleteQuietly(env.store, record.metadata.id);
  } finally {
    setRecoveryPending(false);
  }
}

/** "Just now", or whole days, hours or minutes followed by " ago". */
export function sessionAge(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  const say = (n: number, unit: string) => `${plural(n, unit)} ago`;
  if (days >= 1) return say(days, 'day');
  if (hours >= 1) return say(hours, 'hour');
  if (minutes >= 1) return say(minutes, 'minute');
  return 'Just now';
}

export const TYPE_LABELS: Record<SessionType, string> = {
  autosampler: 'Auto-Sampler',
  batch_processor: 'Batch Processor',
  multisample: 'Multisample Editor',
};

export const RESTORES: Record<SessionType, string[]> = {
  autosampler: ['Recorded samples', 'Recording configuration', 'Progress state'],
  batch_processor: ['Loaded files', 'Sample edits', 'Processing settings'],
  multisample: ['Loaded files', 'Zone assignments', 'Processing settings'],
};

export function itemsText(record: SessionRecord): string {
  const n = record.metadata.itemCount;
  return `${n} ${record.metadata.type === 'autosampler' ? 'samples' : 'files'}`;
}
