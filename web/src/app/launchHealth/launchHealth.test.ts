// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '../../../test-support/fakeBridge';
import { noTransport, setBridgeTransport, type BridgeTransport } from '../../platform/bridge';
import {
  FRAME_COMMITTED_PHASE,
  NATIVE_PANIC_ERROR,
  NATIVE_PANIC_MODULE,
  createLaunchHealth,
  reportStartupHazardsSettled,
  reportStartupPhase,
  takeRecoveryReport,
  type StorageMigrationSteps,
} from './launchHealth';

// Everything observable, in the order it happened: shell commands, log lines, analytics.
function setup(handlers: Parameters<typeof createFakeBridge>[0] = {}) {
  const events: string[] = [];
  const bridge = createFakeBridge(handlers);
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (command, payload) => {
    events.push(`call ${command}${payload ? ' ' + JSON.stringify(payload) : ''}`);
    return invoke(command, payload);
  };
  setBridgeTransport(bridge);
  const log = vi.fn((level: string, m: string) => events.push(`${level} ${m}`));
  const track = vi.fn((name: string, props?: unknown) =>
    events.push(`track ${name} ${JSON.stringify(props)}`),
  );
  const trackError = vi.fn((_name: string, _module: string, details?: { message?: string }) =>
    events.push(`panic ${details?.message}`),
  );
  const health = createLaunchHealth({ log, track, trackError });
  return { bridge, events, log, track, trackError, health };
}

function answering(bridge: FakeBridge, commands: string[]) {
  for (const c of commands) bridge.handle(c, () => null);
}

const steps = (over: Partial<StorageMigrationSteps> = {}): StorageMigrationSteps => ({
  moveProjects: async () => 0,
  movePacks: async () => 0,
  scanMissingSounds: async () => {},
  ...over,
});

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

afterEach(() => setBridgeTransport(null));

describe('outside the native shell', () => {
  it('calls nothing and resolves to nothing', async () => {
    const invoke = vi.fn(noTransport.invoke);
    const none: BridgeTransport = { ...noTransport, invoke };
    setBridgeTransport(none);
    const log = vi.fn();
    const track = vi.fn();
    const trackError = vi.fn();
    const health = createLaunchHealth({ log, track, trackError });

    reportStartupPhase('main.started');
    reportStartupHazardsSettled();
    await expect(takeRecoveryReport()).resolves.toBeUndefined();
    await health.forwardNativePanics();
    await health.reportLaunchRecovery();
    const moveProjects = vi.fn(async () => 0);
    await health.runStartupHazards({
      migration: steps({ moveProjects }),
      cleanupSessions: async () => {},
    });

    expect(invoke).not.toHaveBeenCalled();
    expect(moveProjects).toHaveBeenCalledOnce(); // the page's own work still runs
    expect(track).not.toHaveBeenCalled();
    expect(trackError).not.toHaveBeenCalled();
    expect(log).not.toHaveBeenCalled();
  });
});

describe('phases', () => {
  it('sends the phase without waiting and swallows a refusal', async () => {
    const { bridge } = setup({
      report_startup_phase: () => {
        throw 'the shell is gone';
      },
    });
    reportStartupPhase('main.started');
    expect(bridge.calls).toEqual([
      { command: 'report_startup_phase', payload: { phase: 'main.started' } },
    ]);
    reportStartupHazardsSettled(); // unknown to this shell: refused, and swallowed
    await Promise.resolve();
  });
});

describe('start-up hazards', () => {
  it('reports every phase, then settles once both tasks are done', async () => {
    const { bridge, events, health } = setup();
    answering(bridge, ['report_startup_phase', 'report_startup_hazards_settled']);
    const cleanup = deferred();
    const done = health.runStartupHazards({
      migration: steps({ moveProjects: async () => 2, movePacks: async () => 1 }),
      cleanupSessions: () => cleanup.promise,
    });
    await vi.waitFor(() => expect(events.at(-1)).toMatch(/Moved/));
    expect(events).not.toContain('call report_startup_hazards_settled');
    cleanup.resolve();
    await done;
    expect(events).toEqual([
      `call report_startup_phase {"phase":"${FRAME_COMMITTED_PHASE}"}`,
      'call report_startup_phase {"phase":"migration.projects.scan"}',
      'call report_startup_phase {"phase":"migration.packs.scan"}',
      'call report_startup_phase {"phase":"migration.missing-sounds.scan"}',
      'call report_startup_phase {"phase":"migration.settled"}',
      'info [StorageMigration] Moved 2 projects and 1 pack to the filesystem',
      'call report_startup_hazards_settled',
    ]);
  });

  it('settles even when a migration step and the clean-up fail', async () => {
    const { bridge, events, health } = setup();
    answering(bridge, ['report_startup_phase', 'report_startup_hazards_settled']);
    const movePacks = vi.fn(async () => 0);
    await health.runStartupHazards({
      migration: steps({
        moveProjects: async () => {
          throw new Error('quota exceeded');
        },
        movePacks,
      }),
      cleanupSessions: () => {
        throw new Error('sessions store gone');
      },
    });
    expect(movePacks).not.toHaveBeenCalled();
    expect(events).toEqual([
      `call report_startup_phase {"phase":"${FRAME_COMMITTED_PHASE}"}`,
      'call report_startup_phase {"phase":"migration.projects.scan"}',
      'error [StorageMigration] failed: quota exceeded',
      'call report_startup_hazards_settled',
    ]);
  });

  it('runs once per page, and a second migration start shares the first', async () => {
    const { bridge, health } = setup();
    answering(bridge, ['report_startup_phase', 'report_startup_hazards_settled']);
    const moveProjects = vi.fn(async () => 0);
    const tasks = { migration: steps({ moveProjects }), cleanupSessions: async () => {} };
    await Promise.all([health.runStartupHazards(tasks), health.runStartupHazards(tasks)]);
    await health.runStorageMigration(steps({ moveProjects }));
    expect(moveProjects).toHaveBeenCalledOnce();
    expect(bridge.calls.filter((c) => c.command === 'report_startup_hazards_settled')).toHaveLength(
      1,
    );
  });

  it('logs nothing when nothing moved', async () => {
    const { bridge, log, health } = setup();
    answering(bridge, ['report_startup_phase', 'report_startup_hazards_settled']);
    await health.runStorageMigration(steps());
    expect(log).not.toHaveBeenCalled();
  });
});

describe('native crash log', () => {
  const entry = (n: number) => ({ message: `boom ${n}`, thread: 'main', ts: 1700000000 + n });

  it('logs every entry, reports the last five in order, then clears', async () => {
    const entries = [1, 2, 3, 4, 5, 6, 7].map(entry);
    const { events, trackError, health } = setup({
      read_native_panics: () => entries,
      clear_native_panics: () => null,
    });
    await health.forwardNativePanics();
    expect(events[0]).toBe('call read_native_panics');
    expect(events[1]).toBe('warn [Recovery] Found 7 native panics from previous runs');
    expect(events.slice(2, 9)).toEqual(
      entries.map(
        (e) =>
          `warn [Recovery] Native panic on thread main at ${new Date(e.ts * 1000).toISOString()}: ${e.message}`,
      ),
    );
    expect(events.slice(9)).toEqual([
      'panic boom 3',
      'panic boom 4',
      'panic boom 5',
      'panic boom 6',
      'panic boom 7',
      'call clear_native_panics',
    ]);
    expect(trackError).toHaveBeenNthCalledWith(
      1,
      NATIVE_PANIC_ERROR,
      NATIVE_PANIC_MODULE,
      { message: 'boom 3' },
      {
        panic_thread: 'main',
        panicked_at: '2023-11-14T22:13:23.000Z',
        reported_on_next_launch: true,
      },
    );
  });

  it('still clears a log it could not read', async () => {
    const { events, trackError, health } = setup({
      read_native_panics: () => {
        throw 'Failed to read /home/x/ks-panics.jsonl: Permission denied (os error 13)';
      },
      clear_native_panics: () => null,
    });
    await health.forwardNativePanics();
    expect(events).toEqual(['call read_native_panics', 'call clear_native_panics']);
    expect(trackError).not.toHaveBeenCalled();
  });

  it('clears an empty log quietly, swallows a failed clear and reads once per page', async () => {
    const { events, health } = setup({
      read_native_panics: () => [],
      clear_native_panics: () => {
        throw 'Failed to remove';
      },
    });
    await health.forwardNativePanics();
    await health.forwardNativePanics();
    expect(events).toEqual(['call read_native_panics', 'call clear_native_panics']);
  });

  it('reports damaged entries and survives an analytics failure', async () => {
    const { trackError, events, health } = setup({
      read_native_panics: () => ['not an object', { message: 'half', ts: 'x' }],
      clear_native_panics: () => null,
    });
    trackError.mockImplementationOnce(() => {
      throw new Error('analytics down');
    });
    await health.forwardNativePanics();
    expect(trackError).toHaveBeenLastCalledWith(
      NATIVE_PANIC_ERROR,
      NATIVE_PANIC_MODULE,
      { message: 'half' },
      expect.objectContaining({ panic_thread: 'unknown', panicked_at: '1970-01-01T00:00:00.000Z' }),
    );
    expect(events.at(-1)).toBe('call clear_native_panics');
  });
});

describe('heal report', () => {
  it('logs and tracks a heal, once per launch', async () => {
    let report: unknown = { healRung: 2, outcome: 'quarantined', phaseSchemaVersion: 1 };
    const { events, health } = setup({
      take_recovery_report: () => {
        const r = report;
        report = null;
        return r;
      },
    });
    await health.reportLaunchRecovery();
    await health.reportLaunchRecovery();
    expect(events).toEqual([
      'call take_recovery_report',
      'warn [Recovery] Launch heal ran: rung 2 (quarantined)',
      'track launch_recovery {"heal_rung":2,"outcome":"quarantined","phase_schema_version":1}',
      'call take_recovery_report',
    ]);
  });

  it.each([
    ['no heal', () => null],
    [
      'a failed call',
      () => {
        throw 'Command take_recovery_report not found';
      },
    ],
    ['a malformed answer', () => ({ healRung: '1' })],
  ])('does nothing after %s', async (_name, handler) => {
    const { log, track, health } = setup({ take_recovery_report: handler });
    await expect(takeRecoveryReport()).resolves.toBeUndefined();
    await health.reportLaunchRecovery();
    expect(log).not.toHaveBeenCalled();
    expect(track).not.toHaveBeenCalled();
  });
});
