// The page's side of launch recovery: it names the start-up phase it has reached (so a crash of
// the web content process is recorded with the phase it interrupted), declares the start-up
// hazards over once the storage migration and the session clean-up have settled (which marks the
// launch healthy), and forwards the native crash log and the heal report to the log and to usage
// analytics. Outside the native shell none of it calls the shell.
import {
  track as analyticsTrack,
  trackError as analyticsTrackError,
  type ErrorDetails,
  type EventProperties,
} from '../../platform/analytics';
import { invoke, isNativeShell } from '../../platform/bridge';
import { log as sessionLog, type LogLevelName } from '../../platform/log';
import { plural } from '../../platform/plural';

/** The phase reported when the application frame has been committed for the first time. */
export const FRAME_COMMITTED_PHASE = 'frame.committed';

export const STARTUP_PHASES = {
  mainStarted: 'main.started',
  frameCommitted: FRAME_COMMITTED_PHASE,
  projectsScan: 'migration.projects.scan',
  packsScan: 'migration.packs.scan',
  missingSoundsScan: 'migration.missing-sounds.scan',
  migrationSettled: 'migration.settled',
} as const;

/** The heal the native shell applied at this launch. */
export interface RecoveryReport {
  healRung: number;
  outcome: string;
  phaseSchemaVersion: number;
}

/** One line of the native crash log, as the shell read it. */
export interface NativePanicEntry {
  message: string;
  thread: string;
  ts: number;
}

/** The logger and the usage-analytics calls this client uses; none of them may throw. */
export interface LaunchHealthDeps {
  log: (level: LogLevelName, message: string) => void;
  track: (name: string, properties?: EventProperties) => void;
  trackError: (
    name: string,
    module: string,
    details?: ErrorDetails,
    extra?: EventProperties,
  ) => void;
}

/** The error name and module of the native panic report. */
export const NATIVE_PANIC_ERROR = 'NativePanic';
export const NATIVE_PANIC_MODULE = 'native-core';

/** The steps of the storage migration, each resolving when done; the counts are items moved. */
export interface StorageMigrationSteps {
  moveProjects(): Promise<number>;
  movePacks(): Promise<number>;
  scanMissingSounds(): Promise<void>;
}

const PANICS_REPORTED = 5;

function swallow(promise: Promise<unknown>): void {
  promise.catch(() => {});
}

export function reportStartupPhase(phase: string): void {
  if (!isNativeShell()) return;
  swallow(invoke('report_startup_phase', { phase }));
}

export function reportStartupHazardsSettled(): void {
  if (!isNativeShell()) return;
  swallow(invoke('report_startup_hazards_settled'));
}

function asReport(value: unknown): RecoveryReport | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const r = value as Record<string, unknown>;
  if (typeof r.healRung !== 'number' || typeof r.outcome !== 'string') return undefined;
  const phaseSchemaVersion = typeof r.phaseSchemaVersion === 'number' ? r.phaseSchemaVersion : 1;
  return { healRung: r.healRung, outcome: r.outcome, phaseSchemaVersion };
}

/** The heal report of this launch, or nothing (outside the shell, on failure, or no heal). */
export async function takeRecoveryReport(): Promise<RecoveryReport | undefined> {
  if (!isNativeShell()) return undefined;
  try {
    return asReport(await invoke('take_recovery_report'));
  } catch {
    return undefined;
  }
}

function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

// The crash log holds whatever JSON its lines held; a damaged entry is still reported.
function asPanicEntry(value: unknown): NativePanicEntry {
  const r = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  return {
    message: typeof r.message === 'string' ? r.message : errorMessage(value),
    thread: typeof r.thread === 'string' ? r.thread : 'unknown',
    ts: typeof r.ts === 'number' && Number.isFinite(r.ts) ? r.ts : 0,
  };
}

function panicTime(ts: number): string {
  const d = new Date(ts * 1000);
  return Number.isNaN(d.getTime()) ? String(ts) : d.toISOString();
}

export interface LaunchHealth {
  /** Moves the stores once per page, reporting a phase before each step; never rejects. */
  runStorageMigration(steps: StorageMigrationSteps): Promise<void>;
  /**
   * Run once by the frame's first commit: the frame-commit phase, then the storage migration and
   * the session clean-up side by side; when both have settled, the hazards are over.
   */
  runStartupHazards(tasks: {
    migration: StorageMigrationSteps;
    cleanupSessions: () => Promise<unknown>;
  }): Promise<void>;
  /** Reads the native crash log, logs and reports it, then clears it; once per page. */
  forwardNativePanics(): Promise<void>;
  /** Takes the heal report; logs it and sends "launch_recovery" when there is one. */
  reportLaunchRecovery(): Promise<void>;
}

export function createLaunchHealth(deps: Partial<LaunchHealthDeps> = {}): LaunchHealth {
  const log = deps.log ?? sessionLog;
  const track = deps.track ?? analyticsTrack;
  const trackError = deps.trackError ?? analyticsTrackError;
  let migration: Promise<void> | null = null;
  let hazards: Promise<void> | null = null;
  let panics: Promise<void> | null = null;

  async function migrate(steps: StorageMigrationSteps): Promise<void> {
    try {
      reportStartupPhase(STARTUP_PHASES.projectsScan);
      const projects = await steps.moveProjects();
      reportStartupPhase(STARTUP_PHASES.packsScan);
      const packs = await steps.movePacks();
      reportStartupPhase(STARTUP_PHASES.missingSoundsScan);
      await steps.scanMissingSounds();
      reportStartupPhase(STARTUP_PHASES.migrationSettled);
      if (projects > 0 || packs > 0) {
        log(
          'info',
          `[StorageMigration] Moved ${plural(projects, 'project')} and ${plural(packs, 'pack')} to the filesystem`,
        );
      }
    } catch (e) {
      log('error', `[StorageMigration] failed: ${errorMessage(e)}`);
    }
  }

  async function forward(): Promise<void> {
    if (!isNativeShell()) return;
    let entries: unknown[] = [];
    try {
      const read = await invoke('read_native_panics');
      if (Array.isArray(read)) entries = read;
    } catch {
      // A log that cannot be read is still cleared: left in place (say, owned by another user)
      // it would also keep every later crash from being recorded.
    }
    if (entries.length > 0) {
      log('warn', `[Recovery] Found ${plural(entries.length, 'native panic')} from previous runs`);
      const parsed = entries.map(asPanicEntry);
      // The session log keeps them even when analytics is off.
      for (const p of parsed) {
        log(
          'warn',
          `[Recovery] Native panic on thread ${p.thread} at ${panicTime(p.ts)}: ${p.message}`,
        );
      }
      for (const p of parsed.slice(-PANICS_REPORTED)) {
        try {
          trackError(
            NATIVE_PANIC_ERROR,
            NATIVE_PANIC_MODULE,
            { message: p.message },
            {
              panic_thread: p.thread,
              panicked_at: panicTime(p.ts),
              reported_on_next_launch: true,
            },
          );
        } catch {
          // Analytics never fails its caller.
        }
      }
    }
    try {
      await invoke('clear_native_panics');
    } catch {
      // A log left in place is reported again at the next start.
    }
  }

  // A second start shares the first run, so nothing waits less than the migration itself.
  function runStorageMigration(steps: StorageMigrationSteps): Promise<void> {
    migration ??= migrate(steps);
    return migration;
  }

  return {
    runStorageMigration,
    runStartupHazards({ migration: steps, cleanupSessions }) {
      hazards ??= (async () => {
        reportStartupPhase(STARTUP_PHASES.frameCommitted);
        await Promise.allSettled([
          runStorageMigration(steps),
          Promise.resolve().then(cleanupSessions),
        ]);
        reportStartupHazardsSettled();
      })();
      return hazards;
    },
    forwardNativePanics() {
      panics ??= forward();
      return panics;
    },
    async reportLaunchRecovery() {
      const report = await takeRecoveryReport();
      if (!report) return;
      log('warn', `[Recovery] Launch heal ran: rung ${report.healRung} (${report.outcome})`);
      try {
        track('launch_recovery', {
          heal_rung: report.healRung,
          outcome: report.outcome,
          phase_schema_version: report.phaseSchemaVersion,
        });
      } catch {
        // Analytics never fails its caller.
      }
    },
  };
}
