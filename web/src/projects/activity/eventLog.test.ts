// @vitest-environment node
// The activity log over fake-indexeddb, with a clock the test moves.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { sessionLog } from '../../platform/log';
import { createEventLog, type EventLog } from './eventLog';

const DAY = 24 * 60 * 60 * 1000;
const YEAR = 365.25 * DAY;
const T0 = 1_700_000_000_000;

let clock = T0;
let ids = 0;
let events: EventLog;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  clock = T0;
  events = createEventLog({ now: () => clock, uuid: () => `e${++ids}` });
});

afterEach(() => events.close());

async function logAt(at: number, type: string, payload: Record<string, unknown> = {}) {
  clock = at;
  await events.logEvent(type, payload);
}

describe('the activity log', () => {
  it('filters by time and type, and answers in time order', async () => {
    await logAt(T0 + 3000, 'project_modified', { projectId: 'a' });
    await logAt(T0 + 1000, 'project_added', { projectId: 'a' });
    await logAt(T0 + 2000, 'sample_uploaded', { count: 3 });
    const types = (q: Parameters<EventLog['getEvents']>[0]) =>
      events.getEvents(q).then((list) => list.map((e) => e.type));
    expect(await types({})).toEqual(['project_added', 'sample_uploaded', 'project_modified']);
    expect(await types({ since: T0 + 2000 })).toEqual(['sample_uploaded', 'project_modified']);
    expect(await types({ until: T0 + 2000 })).toEqual(['project_added', 'sample_uploaded']);
    expect(await types({ types: ['project_added', 'project_modified'] })).toEqual([
      'project_added',
      'project_modified',
    ]);
    expect(await events.hasEvent(['sample_pack_pushed', 'sample_uploaded'])).toBe(true);
    expect(await events.hasEvent(['project_set_pushed'])).toBe(false);
    expect((await events.getEvents({}))[1].payload).toEqual({ count: 3 });
  });

  it.each([
    [5, 1],
    [0, 3],
    [-2, 3],
  ])('pruning at %d years removes the %d events older than that', async (years, removed) => {
    await logAt(T0, 'project_added');
    await logAt(T0 - 6 * YEAR, 'project_added');
    await logAt(T0 - DAY, 'project_added');
    await logAt(T0 - 1, 'project_added');
    clock = T0;
    expect(await events.pruneEventsOlderThan(years)).toBe(removed);
    expect(sessionLog.entries().at(-1)?.message).toBe(
      `[Insights] Pruned ${removed} events older than ${years}y`,
    );
  });

  it('prunes once on a page load, at its first logged event', async () => {
    await logAt(T0 - 6 * YEAR, 'project_added');
    await logAt(T0 - DAY, 'project_added');
    events.close();
    const nextLoad = createEventLog({ now: () => clock, uuid: () => `e${++ids}` });
    clock = T0;
    await nextLoad.logEvent('project_modified');
    expect((await nextLoad.getEvents()).map((e) => e.timestamp)).toEqual([T0 - DAY, T0]);
    nextLoad.close();
  });

  it('clears the log, and a failure to log never reaches the caller', async () => {
    await logAt(T0, 'project_added');
    await events.clearAllEvents();
    expect(await events.getEvents()).toEqual([]);
    events.close();
    globalThis.indexedDB = undefined as unknown as IDBFactory;
    await expect(events.logEvent('project_added')).resolves.toBeUndefined();
    expect(await events.getEvents()).toEqual([]);
    expect(
      sessionLog.entries().some((l) => l.message.startsWith('[Insights] logEvent failed: ')),
    ).toBe(true);
  });
});
