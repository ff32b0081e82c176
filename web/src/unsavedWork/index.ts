// Recovery of unsaved work: what the Auto-Sampler, the multisample editor and the Batch
// Processor use to keep their work in progress and to restore it after a crash.
import { useEffect, useMemo } from 'react';
import {
  createSessionPersistence,
  registerRecoverableTool,
  type RecoverableTool,
  type SessionPersistence,
} from './sessionPersistence';
import type { SessionType } from './sessionStore';

export {
  createSessionPersistence,
  isRecoveryPending,
  registerRecoverableTool,
  subscribeRecoveryPending,
} from './sessionPersistence';
export type { RecoverableTool, SessionPersistence } from './sessionPersistence';
export type { SessionMetadata, SessionRecord, SessionType } from './sessionStore';

/** One persistence service for the life of the calling tool instance. */
export function useSessionPersistence(
  type: SessionType,
  onError?: (e: unknown) => void,
): SessionPersistence {
  const service = useMemo(() => createSessionPersistence(type), [type]);
  useEffect(() => service.setOnError(onError ?? (() => {})), [service, onError]);
  return service;
}

/** Registers the tool's restorer while the calling component is mounted. */
export function useRecoverableTool(type: SessionType, tool: RecoverableTool): void {
  useEffect(() => registerRecoverableTool(type, tool), [type, tool]);
}
