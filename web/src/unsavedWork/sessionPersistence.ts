// The persistence service each tool instance uses to keep its work in progress, the page-wide
// recovery-pending flag, and the registry through which the tools restore their work.
import { log } from '../platform/log';
import { valueStore } from '../platform/valueStore';
import {
  OFFER_MS,
  sessionStore,
  type SessionRecord,
  type SessionStore,
  type SessionType,
} from './sessionStore';

// ---- the record ----------------------------------------------------------------------------------

const OBJECT = (v: unknown) =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const LIST = (v: unknown) => (Array.isArray(v) ? v : []);

/** The tool's state with missing objects as {} and missing lists as []. */
export function normaliseState(
  type: SessionType,
  state: Record<string, unknown>,
): Record<string, unknown> {
  switch (type) {
    case 'autosampler':
      return {
        config: OBJECT(state.config),
        samples: LIST(state.samples),
        recordingState: OBJECT(state.recordingState),
        progress: OBJECT(state.progress),
      };
    case 'batch_processor': {
      const p = OBJECT(state.progress);
      return {
        queue: LIST(state.queue),
        globalSettings: OBJECT(state.globalSettings),
        longSampleHandling: state.longSampleHandling ?? null,
        outputMode: state.outputMode ?? null,
        progress: {
          completedCount: typeof p.completedCount === 'number' ? p.completedCount : 0,
          errorCount: typeof p.errorCount === 'number' ? p.errorCount : 0,
        },
      };
    }
    case 'multisample': {
      const out: Record<string, unknown> = {
        mode: state.mode ?? null,
        files: LIST(state.files),
        zones: LIST(state.zones),
        settings: OBJECT(state.settings),
      };
      if (state.otherSlots !== undefined) out.otherSlots = state.otherSlots;
      if (state.savedModeSettings !== undefined) out.savedModeSettings = state.savedModeSettings;
      return out;
    }
  }
}

// ---- recovery-pending flag ---------------------------------------------------------------------

const pending = valueStore(false);

/** Set while the recovery dialog is open or a recovery runs; the editor does not auto-save then. */
export function isRecoveryPending(): boolean {
  return pending.get();
}

export function setRecoveryPending(on: boolean): void {
  pending.set(on);
}

export function subscribeRecoveryPending(l: () => void): () => void {
  return pending.subscribe(l);
}

// ---- the persistence service -------------------------------------------------------------------

export interface SessionPersistence {
  /** Writes the instance's one record; answers whether it was saved. */
  saveCurrentSession(
    state: Record<string, unknown>,
    itemCount: number,
    lastAction?: string,
    name?: string,
  ): Promise<boolean>;
  /** The newest record of this tool less than 6 hours old, or null. */
  getMostRecent(): Promise<SessionRecord | null>;
  removeSession(id: string): Promise<void>;
  /** The id of this instance's record, from its first save on. */
  currentId(): string | null;
  /** Replaces the callback told about failed saves. */
  setOnError(onError: (e: unknown) => void): void;
}

export interface PersistenceDeps {
  store: SessionStore;
  now: () => number;
}

const defaultDeps: PersistenceDeps = { store: sessionStore, now: () => Date.now() };

/** The newest recoverable record of a type, checked against the 6-hour limit. */
export async function mostRecentOfType(
  type: SessionType,
  deps: PersistenceDeps = defaultDeps,
): Promise<SessionRecord | null> {
  const now = deps.now();
  const r = await deps.store.newestOfTypeAfter(type, now - OFFER_MS);
  return r && r.metadata.updatedAt > now - OFFER_MS ? r : null;
}

export function createSessionPersistence(
  type: SessionType,
  onError: (e: unknown) => void = () => {},
  deps: PersistenceDeps = defaultDeps,
): SessionPersistence {
  let id: string | null = null;
  let reportError = onError;
  // Starting a service clears what nobody recovered.
  void deps.store.cleanup(deps.now()).catch(() => {});
  return {
    async saveCurrentSession(state, itemCount, lastAction, name) {
      const now = deps.now();
      // Fixed by the first save, not its end: an auto-save started meanwhile writes the same record.
      id ??= `${type}-${now}`;
      const sessionId = id;
      const record: SessionRecord = {
        metadata: {
          id: sessionId,
          type,
          createdAt: now,
          updatedAt: now,
          itemCount,
          ...(lastAction !== undefined ? { lastAction } : {}),
          ...(name !== undefined ? { name } : {}),
        },
        state: normaliseState(type, state),
      };
      try {
        await deps.store.save(record);
        return true;
      } catch (e) {
        log('error', `[useSessionPersistence] Error saving session: ${String(e)}`);
        try {
          reportError(e);
        } catch {
          // The save failure is already logged above; a failing reporter must not hide it.
        }
        return false;
      }
    },
    async getMostRecent() {
      try {
        return await mostRecentOfType(type, deps);
      } catch (e) {
        log('error', `[useSessionPersistence] Error getting recent session: ${String(e)}`);
        return null;
      }
    },
    async removeSession(sessionId) {
      try {
        await deps.store.delete(sessionId);
      } finally {
        if (sessionId === id) id = null;
      }
    },
    currentId: () => id,
    setOnError: (f) => {
      reportError = f;
    },
  };
}

// ---- the tools' restorers ----------------------------------------------------------------------

export interface RecoverableTool {
  /** Defaults to the newest recoverable record of the tool's type. */
  checkForRecoverableSession?: () => Promise<SessionRecord | null>;
  /** Rebuilds the tool from the record; false (or a failure) keeps the record. */
  recoverSession: (record: SessionRecord) => Promise<boolean | void>;
}

const tools = new Map<SessionType, RecoverableTool>();

/** The Auto-Sampler, the multisample editor and the Batch Processor register here. */
export function registerRecoverableTool(type: SessionType, tool: RecoverableTool): () => void {
  tools.set(type, tool);
  return () => {
    if (tools.get(type) === tool) tools.delete(type);
  };
}

export function recoverableTool(type: SessionType): RecoverableTool | undefined {
  return tools.get(type);
}
