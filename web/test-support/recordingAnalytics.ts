// A recording stand-in for the usage-analytics service and an in-memory consent record, for
// tests of the analytics wrapper and of the flows that send events.
import type {
  AnalyticsBackend,
  BackendFactory,
  BackendStart,
  ExceptionReport,
} from '../src/analytics/backend';
import type { SettingsStorage, TelemetrySettings } from '../src/analytics/telemetrySettings';
import { AnalyticsWrapper, type WrapperDeps } from '../src/analytics/wrapper';
import type { EventProperties } from '../src/platform/analytics';

export interface Sent {
  kind: 'event' | 'exception' | 'opt-in' | 'opt-out';
  name: string;
  properties: EventProperties;
  error?: ExceptionReport;
}

export interface RecordingService {
  sent: Sent[];
  starts: BackendStart[];
  /** How many times the client was told to send its queue. */
  flushes: number;
  factory: BackendFactory;
  /** Names of events in the order sent. */
  names(): string[];
}

export function recordingService(): RecordingService {
  const sent: Sent[] = [];
  const starts: BackendStart[] = [];
  const backend: AnalyticsBackend = {
    capture: (name, properties) => sent.push({ kind: 'event', name, properties }),
    captureException: (error, properties) =>
      sent.push({ kind: 'exception', name: error.name, properties, error }),
    optIn: () => sent.push({ kind: 'opt-in', name: '', properties: {} }),
    optOut: () => sent.push({ kind: 'opt-out', name: '', properties: {} }),
    flush: async () => {
      service.flushes++;
    },
  };
  const service: RecordingService = {
    sent,
    starts,
    flushes: 0,
    factory: (s) => {
      starts.push(s);
      return backend;
    },
    names: () => sent.filter((s) => s.kind === 'event').map((s) => s.name),
  };
  return service;
}

export interface MemoryRecord extends SettingsStorage {
  stored: TelemetrySettings | null;
  saves: number;
  failSaves: boolean;
}

export function memoryRecord(initial: Partial<TelemetrySettings> | null = null): MemoryRecord {
  const r: MemoryRecord = {
    stored: initial ? { enabled: false, consentAskedAt: null, machineId: '', ...initial } : null,
    saves: 0,
    failSaves: false,
    async load() {
      return r.stored ? { ...r.stored } : { enabled: false, consentAskedAt: null, machineId: '' };
    },
    async save(s) {
      if (r.failSaves) throw new Error('disk full');
      r.saves++;
      r.stored = { ...s };
    },
  };
  return r;
}

export function testWrapper(
  record: MemoryRecord,
  service: RecordingService,
  over: Partial<WrapperDeps> = {},
): AnalyticsWrapper {
  let n = 0;
  return new AnalyticsWrapper({
    storage: record,
    startBackend: service.factory,
    osName: async () => 'linux',
    appVersion: async () => '1.9.0',
    newId: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
    now: () => new Date('2026-03-01T10:00:00Z'),
    currentView: () => 'device-info',
    ...over,
  });
}
