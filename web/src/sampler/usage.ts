// Small classifications used in usage reports, and the once-per-reason connect-failure report.
import { errorMessage } from '../platform/errors';
import { isDeviceNeedsPowerCycleError } from './errors';
import { modelFromName, type ModelId } from './models';
import type { SoundMetadata } from './metadata';
import { chunks, isRiffWave, listChunks } from '../audio/riff';
import { decodeTngeBody } from '../audio/samplerWav';
import type { ByteSource } from '../audio/wav';

export function modelClass(name: string | null | undefined): ModelId | 'other' {
  return modelFromName(name) ?? 'other';
}

export type SampleKind = 'loop' | 'keymode' | 'single' | 'tnge_multisample' | 'kit';

export function sampleKindOfPlaymode(playmode: unknown): SampleKind {
  if (playmode === 'loop') return 'loop';
  if (playmode === 'key' || playmode === 'legato') return 'keymode';
  return 'single';
}

export function sampleKindOfItem(itemKind: string, playmode?: unknown): SampleKind {
  if (itemKind === 'multisample') return 'tnge_multisample';
  if (itemKind === 'kit') return 'kit';
  return sampleKindOfPlaymode(playmode);
}

export function sampleKindOfMetadata(metadata: SoundMetadata | null | undefined): SampleKind {
  if (!metadata) return 'single';
  const regions = metadata.regions;
  if (metadata['sample.mode'] === 'multi' || (Array.isArray(regions) && regions.length > 0))
    return 'tnge_multisample';
  return sampleKindOfPlaymode(metadata['sound.playmode']);
}

export function commonValue<T>(values: readonly T[]): T | 'mixed' | undefined {
  if (values.length === 0) return undefined;
  return values.every((v) => v === values[0]) ? values[0] : 'mixed';
}

export function uuidOrOther(id: string | null | undefined): string {
  return id && /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(id)
    ? id.toLowerCase()
    : 'other';
}

export function batchOutcome(
  successes: number,
  total: number,
  partial = false,
): 'failed' | 'partial' | 'ok' {
  if (successes === 0) return 'failed';
  if (partial || successes < total) return 'partial';
  return 'ok';
}

// TNGE settings inside a WAV file.

const WINDOW = 65_536;

interface Walk {
  tnge?: SoundMetadata | null;
  dataEnd?: number;
}

/** Walks RIFF chunks held in `bytes` (whose first byte is at file offset `base`). */
function walkChunks(bytes: Uint8Array, from: number, base: number): Walk {
  for (const c of chunks(bytes, { from })) {
    // The data chunk ends after its pad byte: the next chunk starts there.
    if (c.id === 'data') return { dataEnd: base + c.body + c.size + (c.size & 1) };
    for (const sub of listChunks(bytes, c, 'INFO')) {
      if (sub.id !== 'TNGE') continue;
      if (sub.body + sub.size > bytes.length) return { tnge: null };
      return { tnge: parseTnge(bytes.subarray(sub.body, sub.body + sub.size)) };
    }
  }
  return {};
}

function parseTnge(bytes: Uint8Array): SoundMetadata | null {
  try {
    return decodeTngeBody(bytes) ?? null;
  } catch {
    return null;
  }
}

export async function readTngeMetadata(file: ByteSource): Promise<SoundMetadata | null> {
  const head = new Uint8Array(await file.slice(0, Math.min(file.size, WINDOW)).arrayBuffer());
  if (head.length < 12 || !isRiffWave(head)) return null;
  const first = walkChunks(head, 12, 0);
  if (first.tnge !== undefined) return first.tnge;
  if (first.dataEnd === undefined || file.size < first.dataEnd + 8) return null;
  const tailEnd = Math.min(file.size, first.dataEnd + WINDOW);
  const tail = new Uint8Array(await file.slice(first.dataEnd, tailEnd).arrayBuffer());
  return walkChunks(tail, 0, first.dataEnd).tnge ?? null;
}

export async function sampleKindOfFile(file: ByteSource): Promise<SampleKind> {
  try {
    return sampleKindOfMetadata(await readTngeMetadata(file));
  } catch {
    return 'single';
  }
}

export interface EditorReplaceReport {
  fileCount: 1;
  source: 'editor_replace';
  product: string | null | undefined;
  sampleKind: SampleKind;
}

/**
 * Runs a replace from the sample editor and, once it succeeded and the caller's own test accepts
 * its result, reports it. The report never changes what the replace gives its caller.
 */
export async function replaceFromEditor<T>(
  replace: () => Promise<T>,
  options: {
    accept(result: T): boolean;
    /** The bytes sent; their TNGE settings give the sample kind. */
    bytes: ByteSource;
    product: string | null | undefined;
    report(properties: EditorReplaceReport): unknown;
  },
): Promise<T> {
  const result = await replace();
  try {
    if (options.accept(result)) {
      const sampleKind = await sampleKindOfFile(options.bytes);
      await options.report({
        fileCount: 1,
        source: 'editor_replace',
        product: options.product,
        sampleKind,
      });
    }
  } catch {
    // a report that cannot be sent is dropped
  }
  return result;
}

// Connect-failure reports.

export type ConnectFailureReason =
  | 'midi_permission_denied'
  | 'midi_unavailable'
  | 'handshake_error'
  | 'timeout'
  | 'port_open_failed'
  | 'device_list_failed'
  | 'no_ep_device';

export function midiStartFailureReason(error: unknown): ConnectFailureReason {
  const name = (error as { name?: unknown })?.name;
  return name === 'SecurityError' || /access denied/i.test(errorMessage(error))
    ? 'midi_permission_denied'
    : 'midi_unavailable';
}

export function connectFailureReason(error: unknown): ConnectFailureReason {
  if (isDeviceNeedsPowerCycleError(error)) return 'handshake_error';
  const message = errorMessage(error);
  if (message.startsWith('Failed to connect to device:'))
    return /timed out/i.test(message) ? 'timeout' : 'handshake_error';
  return 'port_open_failed';
}

export interface UsageReporter {
  canCapture(): boolean;
  track(event: string, properties: Record<string, unknown>): unknown;
}

export interface ConnectFailureDetails {
  source?: 'auto' | 'picked' | 'manual';
  ports_seen?: number;
}

/** Sends "device_connect_failed" at most once per reason while the page lives. */
export function createConnectFailureReporter(usage: UsageReporter) {
  const sent = new Set<ConnectFailureReason>();
  return (reason: ConnectFailureReason, details: ConnectFailureDetails = {}): void => {
    if (sent.has(reason)) return;
    try {
      if (!usage.canCapture()) return;
      sent.add(reason);
      void Promise.resolve(usage.track('device_connect_failed', { reason, ...details })).catch(
        () => {},
      );
    } catch {
      // usage reports never fail the caller
    }
  };
}
