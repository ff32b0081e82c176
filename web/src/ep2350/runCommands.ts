// The EP-2350 commands of converge runs, kept notes and pairings, one method each over the
// command bridge. Replies come from another process and are checked by shape: a reply of the
// wrong shape rejects, it never reaches the page as a half-formed value.
import { invoke } from '../platform/bridge';

export interface RunException {
  path: string;
  kind: 'changed' | 'missing' | 'extra';
  class: 'script' | 'factory-sample';
}

export interface RunFinished {
  finalDigest: string;
  exceptions: RunException[];
  movedAside: string[];
}

export interface RunResult {
  operationId: string;
  outcome: 'paused' | { finished: RunFinished };
  recoveryPointId: string | null;
  testStateId: string | null;
}

export type RunSource =
  | { type: 'config'; configText: string; expectedConfigSha256: string }
  | { type: 'backup'; backup_id: string }
  | { type: 'fixture'; fixtureId: string; testStateId: string };

export interface RunJournal {
  operationId: string;
  kind: string;
  pairingId: string;
  usbSerial: string | null;
  generationId: string;
  sourceDigest: string;
  targetDigest: string;
  recoveryPointId: string | null;
  step: string;
  ownQuarantine: boolean;
  movedAside: string[];
  startedAtSecs: number;
}

export interface RunRecord {
  journal: RunJournal;
  source: RunSource;
  policy: { mayWriteFactorySamples: boolean };
  thenBackupAsTestState: boolean;
  supersedes: string[];
}

export interface KeptNote {
  operationId: string;
  pairingId: string;
  names: string[];
}

export interface PairingRecord {
  pairingId: string;
  usbSerial: string | null;
  displayName: string;
  firmwareBuild: string | null;
  firmwareStatus: 'unknown' | 'stated' | 'unconfirmed';
  unconfirmedReason: string | null;
  generations: { id: string; volumeUuid: string | null; firstSeenSecs: number }[];
  currentGeneration: string | null;
  readmeSha256: string | null;
  lastSeenSecs: number;
}

export interface Ep2350Device {
  path: string;
  name: string;
  usb: {
    vendorId: number;
    productId: number;
    serial: string | null;
    productName: string | null;
    wholeDisk: string;
  } | null;
  generation: { id: string; volumeUuid: string | null } | null;
  pairingId: string | null;
  writable: boolean;
  blockers: string[];
  scripts: string[];
  pairing: PairingRecord | null;
}

export interface Ep2350DeviceScan {
  devices: Ep2350Device[];
  bootVolumes: string[];
  pairings: PairingRecord[];
}

export interface Ep2350RunCommands {
  writeConfig(path: string, configText: string, expectedConfigSha256: string): Promise<RunResult>;
  restoreBackup(path: string, backupId: string): Promise<RunResult>;
  setTestState(path: string): Promise<RunResult>;
  unfinishedRuns(): Promise<RunRecord[]>;
  resumeRun(path: string, operationId: string): Promise<RunResult>;
  restoreUnfinishedRun(path: string, operationId: string): Promise<RunResult>;
  dismissRun(operationId: string): Promise<void>;
  keptNotes(pairingId: string, path: string): Promise<KeptNote[]>;
  ackKeptNames(pairingId: string, names: string[]): Promise<void>;
  ackKeptNotes(operationId: string): Promise<void>;
  devices(): Promise<Ep2350DeviceScan>;
  stateFirmware(pairingId: string, build: string): Promise<PairingRecord>;
  eject(path: string): Promise<void>;
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const isStrings = (v: unknown): v is string[] =>
  Array.isArray(v) && v.every((s) => typeof s === 'string');
const isNullableString = (v: unknown) => v === null || typeof v === 'string';

function checked<T>(ok: boolean, value: unknown, command: string): T {
  if (!ok) throw new Error(`${command} answered an unexpected reply`);
  return value as T;
}

function isRunResult(r: unknown): boolean {
  if (!isObject(r) || typeof r.operationId !== 'string') return false;
  if (!isNullableString(r.recoveryPointId) || !isNullableString(r.testStateId)) return false;
  if (r.outcome === 'paused') return true;
  if (!isObject(r.outcome) || !isObject(r.outcome.finished)) return false;
  const f = r.outcome.finished;
  return (
    typeof f.finalDigest === 'string' &&
    Array.isArray(f.exceptions) &&
    f.exceptions.every((e) => isObject(e) && typeof e.path === 'string') &&
    isStrings(f.movedAside)
  );
}

const isRunRecord = (r: unknown) =>
  isObject(r) &&
  isObject(r.journal) &&
  typeof r.journal.operationId === 'string' &&
  typeof r.journal.pairingId === 'string' &&
  isObject(r.source) &&
  isStrings(r.supersedes);

const isKeptNote = (n: unknown) =>
  isObject(n) &&
  typeof n.operationId === 'string' &&
  typeof n.pairingId === 'string' &&
  isStrings(n.names);

const isPairing = (p: unknown) =>
  isObject(p) &&
  typeof p.pairingId === 'string' &&
  typeof p.firmwareStatus === 'string' &&
  Array.isArray(p.generations);

async function run(command: string, args: Record<string, unknown>): Promise<RunResult> {
  const r = await invoke(command, args);
  return checked<RunResult>(isRunResult(r), r, command);
}

export const ep2350RunCommands: Ep2350RunCommands = {
  writeConfig: (path, configText, expectedConfigSha256) =>
    run('ep2350_write_config', { path, configText, expectedConfigSha256 }),
  restoreBackup: (path, backupId) => run('ep2350_restore_backup', { path, backupId }),
  setTestState: (path) => run('ep2350_set_test_state', { path }),
  async unfinishedRuns() {
    const r = await invoke('ep2350_unfinished_runs', {});
    return checked<RunRecord[]>(
      Array.isArray(r) && r.every(isRunRecord),
      r,
      'ep2350_unfinished_runs',
    );
  },
  resumeRun: (path, operationId) => run('ep2350_resume_run', { path, operationId }),
  restoreUnfinishedRun: (path, operationId) =>
    run('ep2350_restore_unfinished_run', { path, operationId }),
  async dismissRun(operationId) {
    await invoke('ep2350_dismiss_run', { operationId });
  },
  async keptNotes(pairingId, path) {
    const r = await invoke('ep2350_kept_notes', { pairingId, path });
    return checked<KeptNote[]>(Array.isArray(r) && r.every(isKeptNote), r, 'ep2350_kept_notes');
  },
  async ackKeptNames(pairingId, names) {
    await invoke('ep2350_ack_kept_names', { pairingId, names });
  },
  async ackKeptNotes(operationId) {
    await invoke('ep2350_ack_kept_notes', { operationId });
  },
  async devices() {
    const r = await invoke('ep2350_devices', {});
    return checked<Ep2350DeviceScan>(
      isObject(r) &&
        Array.isArray(r.devices) &&
        isStrings(r.bootVolumes) &&
        Array.isArray(r.pairings) &&
        r.pairings.every(isPairing),
      r,
      'ep2350_devices',
    );
  },
  async stateFirmware(pairingId, build) {
    const r = await invoke('ep2350_state_firmware', { pairingId, build });
    return checked<PairingRecord>(isPairing(r), r, 'ep2350_state_firmware');
  },
  async eject(path) {
    await invoke('ep2350_eject', { path });
  },
};
