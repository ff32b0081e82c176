// @vitest-environment node
// Send Remaining against the simulated sampler: a sound put on a slot of the run after Stop is
// kept before it is replaced, and space is booked for the slots as they are now.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { plugSimulatedSampler, type SimulatedSetup } from '../../../test-support/sampler';
import { createMemoryLibrary } from '../../../test-support/library/memory/memoryLibrary';
import { createLibraryClient, type LibraryClient } from '../../library/client';
import type { CaptureEntry } from '../../library/types';
import type { BinProvider } from '../../sampler/binCapture';
import { checkDeviceSpace } from '../../sampler/deviceSpace';
import { setSessionLogSink } from '../../sampler/log';
import { resetSightingsForTests } from '../../sampler/profiles';
import { SampleDataCache } from '../../sampler/sampleCache';
import { guardSlotRecords, type GuardQuestion } from '../overwriteGuard';
import type { SlotEntry } from './entry';
import {
  sendFilesToSlots,
  sendRemainingItems,
  type Notice,
  type RemainingDeps,
  type SendFilesDeps,
} from './sendFiles';
import { runWording, SendQueue } from './sendRun';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';
import { encodeWav16 } from '../../audio/wav';

const SERIAL = 'SIMEP1330045';
const audio = (bytes: number, seed: number) =>
  Uint8Array.from({ length: bytes }, (_, i) => (i * 7 + seed * 31) & 0xff);
const OLD = audio(2000, 1);
const LATE = audio(3000, 2);

interface F {
  name: string;
  pcm: Uint8Array;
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

function gate() {
  let open!: () => void;
  const p = new Promise<void>((r) => (open = r));
  return { p, open };
}

interface Rig extends SimulatedSetup {
  client: LibraryClient;
  deps: RemainingDeps<F> & SendFilesDeps<F>;
  queue: SendQueue<F>;
  uploaded: number[];
  admitted: number[];
  notices: Notice[];
  asked: GuardQuestion[];
  free: { bytes: number };
  firstUpload: ReturnType<typeof gate>;
  relist(): Promise<void>;
}

/** Slot 10 holds a sound; the page's slot list is what the sampler lists. */
async function rig(): Promise<Rig> {
  const setup = plugSimulatedSampler({ model: 'EP-133', serial: SERIAL });
  setup.sampler.setSound(10, OLD, { name: 'Old', format: 's16' });
  const connection = await connectSimulatedSampler(setup);
  const memory = createMemoryLibrary();
  const client = createLibraryClient({ invoke: memory.invoke, listen: memory.listen });
  await client.registerKinds([{ id: 'ep:sample', label: 'Sample' }]);
  const provider: BinProvider = async () => client;
  const ops = {
    getFileMetadata: (n: number) => connection.getFileMetadata(n),
    downloadFile: (n: number) => connection.downloadFile(n),
    cache,
    provider,
  };

  let slots = new Map<number, SlotEntry>();
  const relist = async () => {
    const sounds = (await connection.listFiles(0)).find((e) => /^sounds$/i.test(e.name))!;
    slots = new Map();
    for (const e of await connection.listAllFiles(sounds.nodeId)) {
      const slot = Number(e.name.slice(0, 3));
      const metadata = await connection.getFileMetadata(e.nodeId);
      slots.set(slot, {
        ...e,
        slot,
        metadata: metadata ?? null,
        sampleName: (metadata?.name as string) ?? null,
      });
    }
  };
  await relist();

  const uploaded: number[] = [];
  const firstUpload = gate();
  const queue = new SendQueue<F>({
    upload: async (item) => {
      if (uploaded.length === 0) await firstUpload.p;
      setup.sampler.setSound(item.slot, item.file.pcm, { name: item.name, format: 's16' });
      uploaded.push(item.slot);
    },
    readBack: async (item) => setup.sampler.sound(item.slot)?.metadata ?? null,
    beginJob: () => () => {},
    dropPlaceholder: (slot) => {
      if (slots.get(slot)?.queued) slots.delete(slot);
    },
  });
  const admitted: number[] = [];
  const notices: Notice[] = [];
  const asked: GuardQuestion[] = [];
  const free = { bytes: 1_000_000 };
  const deps: RemainingDeps<F> & SendFilesDeps<F> = {
    relist,
    slots: () => slots,
    listState: () => 'ready',
    soundsFolderKnown: () => true,
    queue,
    protection: () => ({ protect: false, usage: new Map() }),
    nameOf: (f) => f.name,
    estimate: async (f) => f.pcm.length,
    admit: async (bytes) => {
      admitted.push(bytes);
      return { check: checkDeviceSpace(bytes, free.bytes), reservedBytes: bytes };
    },
    guard: (records) =>
      guardSlotRecords(SERIAL, records, ops, undefined, {
        prompt: {
          ask: async (q) => {
            asked.push(q);
            return false;
          },
          deviceChanged: () => {},
        },
      }),
    overLong: async () => [],
    markQueued: (slot) => {
      if (!slots.has(slot))
        slots.set(slot, {
          nodeId: -slot,
          name: `${slot}.pcm`,
          size: 0,
          isDirectory: false,
          flags: 0,
          slot,
          sampleName: 'Queued...',
          queued: true,
        });
    },
    notify: (n) => notices.push(n),
  };
  setup.sampler.log.length = 0;
  return {
    ...setup,
    client,
    deps,
    queue,
    uploaded,
    admitted,
    notices,
    asked,
    free,
    firstUpload,
    relist,
  };
}

const binAudio = async (client: LibraryClient) =>
  Promise.all(
    ((await client.recycleList()) as CaptureEntry[]).map((e) =>
      client.readObject(e.capture.members[0].hash),
    ),
  );

/** Sends three files to slots 10 to 12, stops after the first, then puts a sound on slot 12. */
async function stoppedRunWithLateSound(r: Rig): Promise<Map<number, F>> {
  const files = ['a', 'b', 'c'].map((n, i) => ({ name: n, pcm: audio(1000, 10 + i) }));
  const out = await sendFilesToSlots(files, 10, 'drop', r.deps);
  expect(out.kind).toBe('queued');
  const ids = out.kind === 'queued' ? out.ids : [];
  await vi.advanceTimersByTimeAsync(0);
  r.queue.stop();
  r.firstUpload.open();
  await r.queue.whenIdle();
  expect(r.uploaded).toEqual([10]);
  expect(r.queue.state!.phase).toBe('stopped');
  // Put on the EP itself: the page's list still shows slot 12 empty.
  r.sampler.setSound(12, LATE, { name: 'Late', format: 's16' });
  return new Map(ids.map((id, i) => [id, files[i]]));
}

describe('Send Remaining checks the slots again', () => {
  it('keeps a sound put on a slot after Stop, and books space for replacing it', async () => {
    const r = await rig();
    const files = await stoppedRunWithLateSound(r);
    const key = r.queue.state!.key;
    const out = await sendRemainingItems(files, r.deps);
    expect(out.kind).toBe('queued');
    await r.queue.whenIdle();
    expect(r.uploaded).toEqual([10, 11, 12]);
    const kept = await binAudio(r.client);
    expect(kept).toHaveLength(2);
    expect(kept).toEqual(expect.arrayContaining([OLD, LATE]));
    // Slot 11 grows by 1000; slot 12 shrinks from 3000, so the peak is its 1000 written whole.
    expect(r.admitted.at(-1)).toBe(2000);
    const s = r.queue.state!;
    expect(s).toMatchObject({ key, phase: 'done' });
    expect(s.items.find((i) => i.slot === 12)?.old).toBe('binned');
    expect(runWording(s).title).toBe('All 3 Samples Sent');
  });

  const refusals: [string, (r: Rig) => void, (r: Rig) => void][] = [
    [
      'the old sound cannot be kept and the user cancels',
      (r) =>
        r.sampler.injectFault(
          { op: 'get-init', slot: 12 },
          { kind: 'refuse', text: 'invalid file id' },
        ),
      (r) => expect(r.asked[0]?.title).toBe("Can't Keep the Sample in Slot 12"),
    ],
    [
      'the space left no longer fits',
      (r) => (r.free.bytes = 1500),
      (r) => expect(r.notices.at(-1)).toMatchObject({ title: 'Not Enough Space', sticky: true }),
    ],
  ];
  it.each(refusals)('sends nothing when %s', async (_name, arrange, said) => {
    const r = await rig();
    const files = await stoppedRunWithLateSound(r);
    arrange(r);
    const out = await sendRemainingItems(files, r.deps);
    expect(out.kind).not.toBe('queued');
    await r.queue.whenIdle();
    expect(r.uploaded).toEqual([10]);
    expect(r.sampler.sound(12)?.pcm).toEqual(LATE);
    expect(r.queue.state!.phase).toBe('stopped');
    said(r);
  });

  it('refuses while the list is not confirmed, touching nothing', async () => {
    const r = await rig();
    const files = await stoppedRunWithLateSound(r);
    r.sampler.log.length = 0;
    const out = await sendRemainingItems(files, {
      ...r.deps,
      relist: async () => {},
      listState: () => 'unverified',
    });
    expect(out.kind).toBe('refused');
    expect(r.notices.at(-1)?.message).toBe(
      "The sample list doesn't match the device, so nothing was changed. Read the device again, then retry.",
    );
    expect(r.sampler.log).toEqual([]);
  });
});

describe('a sample the device turns down at its start', () => {
  it('says nothing of it was sent and leaves the slot as it was', async () => {
    const setup = plugSimulatedSampler({ model: 'EP-133', serial: SERIAL });
    setup.sampler.setSound(12, OLD, { name: 'Old', format: 's16' });
    const connection = await connectSimulatedSampler(setup);
    const sounds = (await connection.listFiles(0)).find((e) => /^sounds$/i.test(e.name))!;
    const wav = encodeWav16(new Int16Array(audio(4000, 3).buffer), 46_875, 1);
    const queue = new SendQueue<F>({
      upload: async (item) => {
        await connection.uploadFile(
          {
            name: `${item.name}.wav`,
            type: 'audio/wav',
            arrayBuffer: async () => wav.buffer as ArrayBuffer,
          },
          sounds.nodeId,
          item.slot,
          undefined,
          item.name,
          { slot: item.slot, intent: 'new-upload' },
        );
      },
      readBack: async (item) => setup.sampler.sound(item.slot)?.metadata ?? null,
      beginJob: () => () => {},
    });
    setup.sampler.injectFault({ op: 'put-init' }, { kind: 'refuse', text: 'invalid file id' });
    queue.add([{ file: { name: 'kick', pcm: audio(4000, 3) }, slot: 12, name: 'kick' }]);
    await vi.runAllTimersAsync();
    await queue.whenIdle();
    expect(setup.sampler.log.filter((l) => l.op === 'put-data')).toEqual([]);
    expect(setup.sampler.sound(12)?.metadata.name).toBe('Old');
    const wording = runWording(queue.state!);
    expect(wording.title).toBe("Slot 12 Wasn't Sent");
    expect(wording.lines[0]).toBe('Your EP turned “kick” down before any of it was sent.');
    expect(wording.lines.slice(2)).toEqual([
      'Slot 12 is as it was, so there is nothing to resume there.',
      '0 of 1 sent.',
    ]);
    expect(wording.lines.join(' ')).not.toMatch(/part|cable/);
  });
});
