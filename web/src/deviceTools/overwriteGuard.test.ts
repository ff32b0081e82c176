// @vitest-environment node
// The overwrite guard against the simulated sampler and the in-memory library: what is kept,
// what the question says, and that a cancel or a changed EP leaves nothing half-kept.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { plugSimulatedSampler, type SimulatedSetup } from '../../test-support/sampler';
import { createMemoryLibrary } from '../../test-support/library/memory/memoryLibrary';
import { createLibraryClient, type LibraryClient } from '../library/client';
import type { CaptureEntry } from '../library/types';
import { crc32 } from '../platform/hash';
import type { BinLibrary, BinProvider } from '../sampler/binCapture';
import { EPDeviceConnection } from '../sampler/connection';
import { setSessionLogSink } from '../sampler/log';
import { resetSightingsForTests } from '../sampler/profiles';
import { SampleDataCache } from '../sampler/sampleCache';
import {
  cannotKeepText,
  guardOverwrite,
  guardQuestion,
  keepDeviceSample,
  overwriteGuardFor,
  type ConfirmContext,
  type GuardPrompt,
  type GuardQuestion,
  type KeepFailure,
  type KeepOperations,
} from './overwriteGuard';
import { connectSimulatedSampler } from '../../test-support/device/samplerConnection';

const SERIAL = 'SIMEP1330007';
const audio = (bytes: number, seed: number) =>
  Uint8Array.from({ length: bytes }, (_, i) => (i * 7 + seed * 31) & 0xff);
const SOUNDS = { 10: audio(2000, 1), 11: audio(2100, 2), 12: audio(2200, 3) } as const;

interface Rig extends SimulatedSetup {
  connection: EPDeviceConnection;
  client: LibraryClient;
  ops: KeepOperations;
  downloads: () => number;
}

let cache: SampleDataCache;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  setSessionLogSink(() => {});
  resetSightingsForTests();
  globalThis.indexedDB = new IDBFactory();
  cache = new SampleDataCache();
});

afterEach(async () => {
  await cache.close();
  setSessionLogSink(null);
  vi.useRealTimers();
});

async function rig(wrap: (client: LibraryClient) => BinLibrary = (c) => c): Promise<Rig> {
  const setup = plugSimulatedSampler({ model: 'EP-133', serial: SERIAL });
  for (const [slot, pcm] of Object.entries(SOUNDS))
    setup.sampler.setSound(Number(slot), pcm, { name: `Sound ${slot}`, format: 's16' });
  const connection = await connectSimulatedSampler(setup);
  const memory = createMemoryLibrary();
  const client = createLibraryClient({ invoke: memory.invoke, listen: memory.listen });
  await client.registerKinds([{ id: 'ep:sample', label: 'Sample' }]);
  const provider: BinProvider = async () => wrap(client);
  setup.sampler.log.length = 0;
  sim = setup.sampler;
  return {
    ...setup,
    connection,
    client,
    ops: {
      getFileMetadata: (n) => connection.getFileMetadata(n),
      downloadFile: (n) => connection.downloadFile(n),
      cache,
      provider,
    },
    downloads: () => setup.sampler.log.filter((l) => l.op === 'get-init').length,
  };
}

let sim: Rig['sampler'];

const item = (slot: keyof typeof SOUNDS) => ({
  slot,
  nodeId: sim.soundNode(slot)!,
  expectedSize: SOUNDS[slot].length,
});

function recordingPrompt(answer: boolean, during?: () => void) {
  const asked: GuardQuestion[] = [];
  const notices: string[] = [];
  const prompt: GuardPrompt = {
    ask: async (q) => {
      asked.push(q);
      during?.();
      return answer;
    },
    deviceChanged: (t) => notices.push(t),
  };
  return { prompt, asked, notices };
}

/** The bin's captures in slot order (the bin lists the newest first). */
const binEntries = async (client: LibraryClient) =>
  ((await client.recycleList()) as CaptureEntry[]).sort(
    (a, b) => Number(a.capture.restoreTarget.slot) - Number(b.capture.restoreTarget.slot),
  );

describe('guardOverwrite against the simulated sampler', () => {
  it('keeps the readable slots, asks in the read wording, and Cancel removes both copies', async () => {
    const r = await rig();
    r.sampler.injectFault(
      { op: 'get-init', slot: 11 },
      { kind: 'refuse', text: 'invalid file id' },
    );
    const { prompt, asked } = recordingPrompt(false);
    const probe = vi.fn();
    const outcome = await guardOverwrite(SERIAL, [item(10), item(11), item(12)], r.ops, undefined, {
      prompt: {
        ...prompt,
        ask: async (q, s) => {
          probe((await binEntries(r.client)).map((e) => e.capture.restoreTarget));
          return prompt.ask(q, s);
        },
      },
    });
    expect(probe).toHaveBeenCalledWith([{ slot: '10' }, { slot: '12' }]);
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({
      kind: 'read',
      title: "Can't Keep the Sample in Slot 11",
      lead: "I couldn't read the sample in slot 11, so it can't go in the Recycle Bin.",
      consequence: "If you overwrite it, it's gone for good. Cancel keeps it on the device.",
      detail: "I couldn't read the sample from your EP. Try again.",
      slotLines: [],
    });
    expect(outcome).toEqual({ proceed: false, stored: [], failed: [11] });
    expect(await binEntries(r.client)).toEqual([]);
  });

  it('goes on with what was kept when the user overwrites anyway', async () => {
    const r = await rig();
    r.sampler.injectFault(
      { op: 'get-init', slot: 11 },
      { kind: 'refuse', text: 'invalid file id' },
    );
    const { prompt } = recordingPrompt(true);
    const outcome = await guardOverwrite(SERIAL, [item(10), item(11), item(12)], r.ops, undefined, {
      prompt,
    });
    expect(outcome).toEqual({ proceed: true, stored: [10, 12], failed: [11] });
    const audioKept = await Promise.all(
      (await binEntries(r.client)).map((e) => r.client.readObject(e.capture.members[0].hash)),
    );
    expect(audioKept).toEqual([SOUNDS[10], SOUNDS[12]]);
  });

  const keepCases: [string, (r: Rig) => void, Partial<KeepFailure>][] = [
    [
      'a crc that changes after the download',
      (r) =>
        r.sampler.after({ op: 'get-data', page: 0 }, () =>
          r.sampler.setSound(10, SOUNDS[11], { format: 's16' }),
        ),
      { cause: 'changed', reason: 'The sample changed while it was being read.' },
    ],
    [
      'settings the device did not send',
      (r) => r.sampler.setSound(10, SOUNDS[10], { format: '' }),
      { cause: 'settings', reason: "The sample's settings couldn't be read." },
    ],
  ];
  it.each(keepCases)('does not keep %s', async (_name, arrange, expected) => {
    const r = await rig();
    arrange(r);
    const result = await keepDeviceSample(SERIAL, item(10), r.ops);
    expect(result).toMatchObject({ ok: false, slot: 10, ...expected });
    expect(await binEntries(r.client)).toEqual([]);
  });

  it('asks at once without a serial and keeps nothing', async () => {
    const r = await rig();
    const { prompt, asked } = recordingPrompt(false);
    const outcome = await guardOverwrite(null, [item(10), item(12)], r.ops, undefined, { prompt });
    expect(r.sampler.log).toEqual([]);
    expect(asked[0]).toMatchObject({
      kind: 'serial',
      title: "Can't Keep the Old Samples",
      lead: "I can't keep copies of the samples in 2 slots in the Recycle Bin.",
      slotLines: ['Slot 10', 'Slot 12'],
    });
    expect(outcome.proceed).toBe(false);
    expect(await binEntries(r.client)).toEqual([]);
  });

  it('keeps a cached copy of the right size and crc without downloading it', async () => {
    const r = await rig();
    await cache.put(
      SERIAL,
      10,
      r.sampler.soundNode(10)!,
      SOUNDS[10],
      { name: 'Sound 10' },
      crc32(SOUNDS[10]),
    );
    const result = await keepDeviceSample(SERIAL, item(10), r.ops);
    expect(result).toMatchObject({ ok: true, slot: 10, data: SOUNDS[10] });
    expect(r.downloads()).toBe(0);
    expect(await binEntries(r.client)).toHaveLength(1);
  });

  it('reports a capture failure naming os error 28 with the free-space sentence', async () => {
    const r = await rig((c) => ({
      ...c,
      stageBytes: c.stageBytes.bind(c),
      deviceSighted: c.deviceSighted.bind(c),
      recycleDelete: c.recycleDelete.bind(c),
      recycleCapture: () => Promise.reject(new Error('write failed: No room (os error 28)')),
    }));
    const result = await keepDeviceSample(SERIAL, item(10), r.ops);
    expect(result).toMatchObject({ ok: false, cause: 'disk-full', binSave: true });
    expect(cannotKeepText(result as KeepFailure)).toBe(
      "There isn't enough free space on this computer. Free up some space, then try again.",
    );
    const { prompt, asked } = recordingPrompt(false);
    await guardOverwrite(SERIAL, [item(10)], r.ops, undefined, { prompt });
    expect(asked[0].kind).toBe('bin');
    expect(asked[0].lead).toBe("I couldn't save a Recycle Bin copy of the sample in slot 10.");
  });

  it('answers no with the "Your EP Changed" notice when the EP changes while the question is open', async () => {
    const r = await rig();
    r.sampler.injectFault(
      { op: 'get-init', slot: 11 },
      { kind: 'refuse', text: 'invalid file id' },
    );
    let current = true;
    const listeners = new Set<() => void>();
    const context: ConfirmContext = {
      target: { serial: SERIAL, generation: 1 },
      connection: {
        confirmTargetCurrent: () => current,
        onDeviceChange: (l) => {
          listeners.add(l);
          return () => listeners.delete(l);
        },
      },
    };
    const closed: boolean[] = [];
    const { notices, prompt } = recordingPrompt(true);
    const guard = overwriteGuardFor(SERIAL, r.ops, undefined, {
      prompt: {
        ...prompt,
        ask: async (q, signal) => {
          current = false;
          for (const l of listeners) l();
          closed.push(signal.aborted);
          return prompt.ask(q, signal);
        },
      },
    });
    const proceed = await guard(
      [10, 11].map((slot) => ({
        slot,
        nodeId: r.sampler.soundNode(slot)!,
        size: SOUNDS[slot as 10 | 11].length,
      })),
      context,
    );
    expect(proceed).toBe(false);
    expect(closed).toEqual([true]);
    expect(notices).toEqual(['Your EP changed, so nothing was changed on it.']);
    expect(await binEntries(r.client)).toEqual([]);
    expect(listeners.size).toBe(0);
  });

  it('does not ask when the EP changed before the question opened', async () => {
    const r = await rig();
    const { prompt, asked, notices } = recordingPrompt(true);
    const outcome = await guardOverwrite(
      null,
      [item(10)],
      r.ops,
      {
        target: { serial: SERIAL, generation: 1 },
        connection: { confirmTargetCurrent: () => false, onDeviceChange: () => () => {} },
      },
      { prompt },
    );
    expect(asked).toEqual([]);
    expect(notices).toHaveLength(1);
    expect(outcome.proceed).toBe(false);
  });
});

describe('the question', () => {
  const f = (slot: number, cause: KeepFailure['cause'], binSave = false): KeepFailure => ({
    ok: false,
    slot,
    reason: 'x',
    cause,
    binSave,
  });
  const cases: [string, KeepFailure[], Partial<GuardQuestion>][] = [
    [
      'several reads',
      [f(1, 'timeout'), f(2, 'disconnected'), f(3, 'timeout')],
      {
        kind: 'read',
        lead: "I couldn't read the samples in 3 slots, so they can't go in the Recycle Bin.",
        detail:
          'Your EP stopped replying. Check its USB cable. Your EP was disconnected. Reconnect it, then try again.',
      },
    ],
    [
      'reads and saves mixed',
      [f(4, 'settings'), f(5, 'bin-save', true)],
      {
        kind: 'mixed',
        lead: "I couldn't keep copies of the samples in 2 slots.",
        detail:
          "Your EP didn't send the sample's settings. I couldn't save the copy on this computer. Try again.",
      },
    ],
    [
      'a failure without a cause counts as a read, or a save when marked',
      [
        { ok: false, slot: 6, reason: 'x' },
        { ok: false, slot: 7, reason: 'x', binSave: true },
      ],
      { kind: 'mixed' },
    ],
  ];
  it.each(cases)('%s', (_name, failed, expected) => {
    expect(guardQuestion(failed)).toMatchObject(expected);
  });

  it('lists the first twelve slots and counts the rest', () => {
    const failed = Array.from({ length: 15 }, (_, i) => f(i + 1, 'read'));
    const q = guardQuestion(failed);
    expect(q.slotLines).toHaveLength(13);
    expect(q.slotLines.at(-1)).toBe('and 3 more');
  });

  it('speaks of a phone or tablet there', () => {
    expect(cannotKeepText(f(1, 'bin-save', true), { touch: true })).toBe(
      "I couldn't save the copy on this phone or tablet. Try again.",
    );
  });
});
