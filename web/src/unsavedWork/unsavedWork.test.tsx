import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen } from '@testing-library/react';
import { openDB } from 'idb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionLog } from '../platform/log';
import { RecoveryDialog } from './RecoveryDialog';
import { discardSession, findRecoverableSession, recoverSession, sessionAge } from './recovery';
import {
  createSessionPersistence,
  isRecoveryPending,
  registerRecoverableTool,
  setRecoveryPending,
  type PersistenceDeps,
} from './sessionPersistence';
import { DB_NAME, NO_INDEXED_DB, SessionStore, type SessionRecord } from './sessionStore';

interface NodeProcessEvents {
  on(event: 'unhandledRejection', listener: (reason: unknown) => void): void;
  off(event: 'unhandledRejection', listener: (reason: unknown) => void): void;
}

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

let factory: IDBFactory;
let store: SessionStore;
let clock: number;
let deps: PersistenceDeps;
const unregister: (() => void)[] = [];

beforeEach(() => {
  factory = new IDBFactory();
  globalThis.indexedDB = factory;
  store = new SessionStore(() => factory);
  clock = 1_000 * DAY;
  deps = { store, now: () => clock };
});

afterEach(async () => {
  unregister.splice(0).forEach((u) => u());
  setRecoveryPending(false);
  await store.close();
  sessionLog.clear();
});

async function savedAt(type: SessionRecord['metadata']['type'], at: number, items = 3) {
  const then = clock;
  clock = at;
  const s = createSessionPersistence(type, undefined, deps);
  await s.saveCurrentSession({}, items, 'Recorded C3');
  clock = then;
  return s;
}

describe('the session store', () => {
  it('one tool instance writes one record, with missing parts filled in', async () => {
    const s = createSessionPersistence('batch_processor', undefined, deps);
    expect(await s.saveCurrentSession({ queue: [{ name: 'kick.wav' }] }, 1, 'Added kick.wav')).toBe(
      true,
    );
    const id = s.currentId();
    clock += MIN;
    expect(await s.saveCurrentSession({ queue: [], outputMode: 'zip' }, 0, 'Cleared')).toBe(true);
    expect(s.currentId()).toBe(id);
    expect(id).toBe(`batch_processor-${1_000 * DAY}`);
    const r = await store.get(id!);
    expect(r).toEqual({
      metadata: {
        id,
        type: 'batch_processor',
        createdAt: clock,
        updatedAt: clock,
        itemCount: 0,
        lastAction: 'Cleared',
      },
      state: {
        queue: [],
        globalSettings: {},
        longSampleHandling: null,
        outputMode: 'zip',
        progress: { completedCount: 0, errorCount: 0 },
      },
    });
  });

  it('saves started before the first one has finished still write one record', async () => {
    const s = createSessionPersistence('multisample', undefined, deps);
    const first = s.saveCurrentSession({ files: [1] }, 1, 'Added one');
    clock += 5;
    const second = s.saveCurrentSession({ files: [1, 2] }, 2, 'Added two');
    expect(await Promise.all([first, second])).toEqual([true, true]);
    const db = await store.open();
    const all = await db.getAll('sessions');
    expect(all.map((r) => r.metadata.id)).toEqual([`multisample-${1_000 * DAY}`]);
    expect(all[0].metadata.itemCount).toBe(2);
  });

  it('a multisample session saved 5 h 59 min ago is offered; 6 h 01 min ago it is not, but kept until 7 days', async () => {
    await savedAt('multisample', clock - (5 * HOUR + 59 * MIN));
    expect((await findRecoverableSession(deps))?.metadata.type).toBe('multisample');

    const older = await savedAt('batch_processor', clock - (6 * HOUR + MIN));
    await store.delete(`multisample-${clock - (5 * HOUR + 59 * MIN)}`);
    expect(await findRecoverableSession(deps)).toBeNull();
    expect(await store.get(older.currentId()!)).not.toBeNull();

    clock += 7 * DAY - 6 * HOUR - MIN;
    expect(await store.cleanup(clock)).toBe(0);
    clock += 1;
    expect(await store.cleanup(clock)).toBe(1);
    expect(await store.get(older.currentId()!)).toBeNull();
  });

  it('asks the Auto-Sampler first, then the multisample editor, then the Batch Processor', async () => {
    await savedAt('batch_processor', clock - MIN);
    await savedAt('multisample', clock - 2 * MIN);
    await savedAt('autosampler', clock - 3 * HOUR);
    expect((await findRecoverableSession(deps))?.metadata.type).toBe('autosampler');
  });

  it('a tool whose check fails counts as having nothing', async () => {
    await savedAt('batch_processor', clock - MIN);
    unregister.push(
      registerRecoverableTool('autosampler', {
        checkForRecoverableSession: () => Promise.reject(new Error('broken')),
        recoverSession: async () => {},
      }),
    );
    expect((await findRecoverableSession(deps))?.metadata.type).toBe('batch_processor');
  });

  it('the newest session of a type wins', async () => {
    await savedAt('multisample', clock - 2 * HOUR, 1);
    await savedAt('multisample', clock - HOUR, 2);
    expect((await findRecoverableSession(deps))?.metadata.itemCount).toBe(2);
  });

  it('a clean-up that cannot walk the records counts 0 and leaves no failure behind', async () => {
    await savedAt('multisample', clock - 8 * DAY);
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    // The test process's own hook: a rejection nobody handled surfaces only there.
    const proc = (globalThis as unknown as { process: NodeProcessEvents }).process;
    proc.on('unhandledRejection', onUnhandled);
    const walk = vi.spyOn(IDBIndex.prototype, 'openCursor').mockImplementation(() => {
      throw new DOMException('gone', 'InvalidStateError');
    });
    try {
      expect(await store.cleanup(clock)).toBe(0);
      await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => setTimeout(r, 0));
      expect(unhandled).toEqual([]);
      expect(sessionLog.entries().map((e) => e.message)).toContainEqual(
        expect.stringContaining('[SessionStorage] Failed to open cursor for cleanup:'),
      );
    } finally {
      walk.mockRestore();
      proc.off('unhandledRejection', onUnhandled);
    }
  });

  it('clean-ups started together share one run', async () => {
    await savedAt('multisample', clock - 8 * DAY);
    await savedAt('multisample', clock - 9 * DAY);
    const counts = await Promise.all([store.cleanup(clock), store.cleanup(clock)]);
    expect(counts).toEqual([2, 2]);
  });

  it('a failed save calls the error callback and answers false', async () => {
    const errors: unknown[] = [];
    const broken = new SessionStore(() => undefined);
    const s = createSessionPersistence('multisample', (e) => errors.push(e), {
      store: broken,
      now: () => clock,
    });
    expect(await s.saveCurrentSession({}, 0)).toBe(false);
    expect(String(errors[0])).toContain(NO_INDEXED_DB);
    expect(
      sessionLog
        .entries()
        .some((e) => e.message.startsWith('[useSessionPersistence] Error saving session:')),
    ).toBe(true);
    expect(await s.getMostRecent()).toBeNull();
  });

  it('adds the pair index when it opens a version 1 database', async () => {
    const v1 = await openDB(DB_NAME, 1, {
      upgrade(db) {
        const s = db.createObjectStore('sessions', { keyPath: 'metadata.id' });
        s.createIndex('type', 'metadata.type');
        s.createIndex('updatedAt', 'metadata.updatedAt');
      },
    });
    await v1.put('sessions', {
      metadata: {
        id: 'multisample-1',
        type: 'multisample',
        createdAt: clock - MIN,
        updatedAt: clock - MIN,
        itemCount: 4,
      },
      state: {},
    });
    v1.close();
    const db = await store.open();
    expect([...db.transaction('sessions').store.indexNames].sort()).toEqual([
      'type',
      'type_updatedAt',
      'updatedAt',
    ]);
    expect((await findRecoverableSession(deps))?.metadata.id).toBe('multisample-1');
  });
});

describe('recovering', () => {
  it('a multisample restore that fails keeps the record; one that works deletes it', async () => {
    const s = await savedAt('multisample', clock - MIN);
    const id = s.currentId()!;
    let answer = false;
    unregister.push(registerRecoverableTool('multisample', { recoverSession: async () => answer }));
    const navigate = vi.fn();
    setRecoveryPending(true);
    const record = (await store.get(id))!;
    expect(await recoverSession(record, { autoSamplerAvailable: true, navigate, store })).toBe(
      'kept',
    );
    expect(isRecoveryPending()).toBe(false);
    expect(navigate).toHaveBeenCalledWith('/sample-editor');
    expect(await store.get(id)).not.toBeNull();
    answer = true;
    expect(await recoverSession(record, { autoSamplerAvailable: true, navigate, store })).toBe(
      'recovered',
    );
    expect(await store.get(id)).toBeNull();
  });

  it('an Auto-Sampler session on a platform without the Auto-Sampler is deleted', async () => {
    const s = await savedAt('autosampler', clock - MIN);
    const restore = vi.fn();
    unregister.push(registerRecoverableTool('autosampler', { recoverSession: restore }));
    const navigate = vi.fn();
    const record = (await store.get(s.currentId()!))!;
    expect(await recoverSession(record, { autoSamplerAvailable: false, navigate, store })).toBe(
      'deleted',
    );
    expect(restore).not.toHaveBeenCalled();
    expect(navigate).not.toHaveBeenCalled();
    expect(await store.get(s.currentId()!)).toBeNull();
  });

  it('Delete Session removes the record and clears the pending flag', async () => {
    const s = await savedAt('batch_processor', clock - MIN);
    setRecoveryPending(true);
    await discardSession((await store.get(s.currentId()!))!, { store });
    expect(isRecoveryPending()).toBe(false);
    expect(await store.get(s.currentId()!)).toBeNull();
  });

  it.each([
    [30_000, 'Just now'],
    [MIN, '1 minute ago'],
    [59 * MIN, '59 minutes ago'],
    [HOUR, '1 hour ago'],
    [5 * HOUR + 59 * MIN, '5 hours ago'],
    [DAY, '1 day ago'],
    [3 * DAY + HOUR, '3 days ago'],
  ])('an age of %i ms reads %s', (ms, text) => {
    expect(sessionAge(ms)).toBe(text);
  });
});

describe('the dialog', () => {
  const record: SessionRecord = {
    metadata: {
      id: 'autosampler-1',
      type: 'autosampler',
      createdAt: 0,
      updatedAt: 0,
      itemCount: 12,
      lastAction: 'Recorded C3',
    },
    state: {},
  };

  it('"Start Fresh", then "Keep Session", returns to the offer with focus on "Start Fresh"', async () => {
    const onDelete = vi.fn();
    render(
      <MantineProvider>
        <RecoveryDialog
          opened
          record={record}
          now={2 * HOUR}
          onRecover={() => {}}
          onDelete={onDelete}
        />
      </MantineProvider>,
    );
    expect(await screen.findByText('Recover Previous Session?')).toBeInTheDocument();
    expect(screen.getByText('12 samples')).toBeInTheDocument();
    expect(screen.getByText('2 hours ago')).toBeInTheDocument();
    expect(screen.getByText('Recorded samples')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Start Fresh' }));
    expect(screen.getByText("It can't be recovered afterwards.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Keep Session' }));
    expect(screen.getByRole('button', { name: 'Start Fresh' })).toHaveFocus();
    expect(onDelete).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Start Fresh' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete Session' }));
    expect(onDelete).toHaveBeenCalled();
  });
});
