// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { writePcmWav } from '../audio/wav';
import {
  INTERRUPTED_MESSAGE,
  LAST_RESULT_KEY,
  RUNNING_JOB_KEY,
  StemsClient,
  type Notice,
  type PackSummaryLike,
  type StemsDeps,
} from './client';
import type { CatalogueEntry } from './model';
import { bytesReader } from './stemWav';

interface Pending {
  command: string;
  args: Record<string, unknown> | undefined;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

const STATUS = {
  models: [{ name: 'htdemucs', state: 'present', size_bytes: 10, matches_catalogue: true }],
  sidecar_available: true,
};

/** A bridge whose replies the test gives by hand, and an event bus it fires. */
function fakeBridge() {
  const pending: Pending[] = [];
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const auto: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {
    stems_model_status: () => STATUS,
    stems_list_recent: () => [],
    stems_runtime: () => ({ totalMemoryBytes: 16 * 1024 ** 3 }),
    stems_cancel: () => null,
  };
  const call = vi.fn((command: string, args?: Record<string, unknown>) => {
    if (command in auto) return Promise.resolve(auto[command](args));
    return new Promise((resolve, reject) => pending.push({ command, args, resolve, reject }));
  });
  return {
    pending,
    auto,
    call,
    take(command: string): Pending {
      const i = pending.findIndex((p) => p.command === command);
      if (i < 0) throw new Error(`no pending ${command}`);
      return pending.splice(i, 1)[0];
    },
    listen: async (event: string, h: (p: unknown) => void) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(h);
      return () => handlers.get(event)!.delete(h);
    },
    emit(event: string, payload: unknown) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
  };
}

function wav(frames: number): Uint8Array {
  return writePcmWav(
    {
      sampleRate: 44100,
      frameCount: frames,
      channels: [new Float32Array(frames).fill(0.25), new Float32Array(frames)],
    },
    24,
  );
}

function memoryStorage(seed: Record<string, string> = {}) {
  const map = new Map(Object.entries(seed));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

function setup(over: Partial<StemsDeps> & { storage?: ReturnType<typeof memoryStorage> } = {}) {
  const bridge = fakeBridge();
  const notices: Notice[] = [];
  const events: [string, Record<string, unknown> | undefined][] = [];
  const storage = over.storage ?? memoryStorage();
  const packs: PackSummaryLike[] = [];
  let ids = 0;
  let clock = 1_000_000;
  const deps: StemsDeps = {
    call: bridge.call,
    listen: bridge.listen,
    packs: {
      list: async () => packs.map((p) => ({ ...p, sampleSummaries: [...p.sampleSummaries] })),
      add: async ({ name }) => {
        const p = { id: `pack-${++ids}`, name, sampleSummaries: [] };
        packs.push(p);
        return p;
      },
      appendSample: async (packId, s) => {
        const id = `entry-${++ids}`;
        packs.find((p) => p.id === packId)!.sampleSummaries.push({ id, name: s.name });
        return { id };
      },
      getEntry: async () => null,
    },
    openFile: async () => bytesReader(wav(10)),
    storage,
    notify: (n) => notices.push(n),
    hideNotices: () => {},
    track: (name, props) => events.push([name, props]),
    log: () => {},
    uuid: () => `id-${++ids}`,
    now: () => clock,
    openPage: () => {},
    considerReview: () => {},
    ...over,
  };
  const client = new StemsClient(deps);
  return {
    client,
    bridge,
    notices,
    events,
    storage,
    packs,
    advance: (ms: number) => (clock += ms),
  };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

const SOURCE = {
  sourcePath: '/music/Song.wav',
  sourceName: 'Song.wav',
  durationSeconds: 30,
  model: 'htdemucs',
  bitDepth: 16 as const,
  startSeconds: null,
  endSeconds: null,
};

const FOUR = ['drums', 'bass', 'vocals', 'other'].map((key) => ({
  key,
  path: `/cache/stems/job/${key}.wav`,
}));

async function started(t: ReturnType<typeof setup>) {
  const done = t.client.startSeparation(SOURCE);
  await flush();
  const call = t.bridge.take('stems_separate');
  return { done, call, jobId: call.args!.jobId as string };
}

describe('an interrupted split', () => {
  it.each([
    ['a file of the user', '/music/Song.wav', '/music/Song.wav', 'You can start it again'],
    [
      'a staged copy',
      '/home/u/.cache/app/stems-inputs/ab12cd34-Song.wav',
      null,
      'choose the file again',
    ],
  ])('is reported once, with Retry only for %s', async (_n, sourcePath, retry, advice) => {
    const storage = memoryStorage({
      [RUNNING_JOB_KEY]: JSON.stringify({
        version: 1,
        jobId: 'old',
        sourcePath,
        sourceName: 'Song',
        startedAt: 1_000_000 - 65_000,
      }),
    });
    const t = setup({ storage });
    await t.client.use();
    const s = t.client.get();
    expect(s.error).toEqual({ stage: 'interrupted', message: INTERRUPTED_MESSAGE });
    expect(s.lastSourcePath).toBe(retry);
    expect(storage.map.has(RUNNING_JOB_KEY)).toBe(false);
    expect(t.events).toContainEqual(['stems_interrupted', { job_id: 'old', after_s: 65 }]);
    expect(t.notices[0].title).toBe('Split Stopped');
    expect(t.notices[0].message).toContain('Splitting “Song” stopped when the app was closed.');
    expect(t.notices[0].message).toContain(advice);
    // A second use of the client does not report it again.
    t.client.clearError();
    await t.client.use();
    expect(t.client.get().error).toBeNull();
  });

  it('keeps the record of a split that finished from being reported at the next start', async () => {
    const t = setup();
    const { done, call } = await started(t);
    expect(JSON.parse(t.storage.map.get(RUNNING_JOB_KEY)!).sourcePath).toBe('/music/Song.wav');
    call.resolve({ source_name: 'Song', model: 'htdemucs', duration_seconds: 30, stems: FOUR });
    await done;
    expect(t.storage.map.has(RUNNING_JOB_KEY)).toBe(false);
  });
});

describe('a running split', () => {
  it('never moves the progress back and ignores events of other jobs', async () => {
    const t = setup();
    const { jobId } = await started(t);
    const steps: [unknown, number, string][] = [
      [{ job_id: jobId, pct: 40, stage: 'separating' }, 40, 'separating'],
      [{ job_id: jobId, pct: 30, stage: 'separating' }, 40, 'separating'],
      [{ job_id: 'other', pct: 90, stage: 'writing' }, 40, 'separating'],
      [{ job_id: jobId, pct: 'x', stage: 'writing' }, 40, 'writing'],
      [{ job_id: jobId, pct: 98, stage: 'writing' }, 98, 'writing'],
    ];
    for (const [event, pct, stage] of steps) {
      t.bridge.emit('stems://progress', event);
      expect(t.client.get().job).toMatchObject({ pct, stage });
    }
  });

  it('builds the result in stem order with the names of the source', async () => {
    const t = setup();
    const { done, call, jobId } = await started(t);
    call.resolve({
      source_name: 'ignored',
      model: 'htdemucs',
      duration_seconds: 30,
      stems: [...FOUR].reverse(),
    });
    await done;
    const r = t.client.get().result!;
    expect(r.jobId).toBe(jobId);
    expect(r.stems.map((s) => s.name)).toEqual([
      'Song (Drums)',
      'Song (Bass)',
      'Song (Vocals)',
      'Song (Other)',
    ]);
    expect(r.stems[0].cachePath).toBe('/cache/stems/job/drums.wav');
    expect(t.client.get().job).toBeNull();
    expect(t.events.map((e) => e[0])).toEqual(['stems_started', 'stems_completed']);
    expect(t.events[0][1]).toMatchObject({ region: false, memory_bucket: 'ge12' });
    expect(t.notices.map((n) => n.title)).toEqual(['Stems Ready']);
  });

  it('drops the reply of a split that was cancelled and replaced', async () => {
    const t = setup();
    const first = await started(t);
    await t.client.cancelSeparation();
    expect(t.bridge.call).toHaveBeenCalledWith('stems_cancel', { jobId: first.jobId });
    const second = await started(t);
    first.call.resolve({
      source_name: 'Song',
      model: 'htdemucs',
      duration_seconds: 30,
      stems: FOUR,
    });
    await first.done;
    expect(t.client.get().result).toBeNull();
    expect(t.client.get().job?.jobId).toBe(second.jobId);
    first.call.reject({ code: 'io', message: 'late' });
    second.call.reject({ code: 'decode', message: 'The audio could not be decoded' });
    await second.done;
    expect(t.client.get().error).toEqual({
      stage: 'preparing',
      message: 'The audio could not be decoded',
      code: 'decode',
    });
    expect(t.events.find((e) => e[0] === 'stems_failed')![1]).toEqual({
      job_id: second.jobId,
      stage: 'preparing',
      reason: 'decode_failed',
    });
  });

  it.each([['cancelled'], ['busy']])('clears the job without an error on "%s"', async (message) => {
    const t = setup();
    const { done, call } = await started(t);
    call.reject({ code: 'x', message });
    await done;
    expect(t.client.get()).toMatchObject({ job: null, error: null });
    expect(t.notices).toEqual([]);
  });

  it('tells of a low-memory failure in the background only', async () => {
    const t = setup();
    const { done, call } = await started(t);
    call.reject({ code: 'low_memory', message: 'There is not enough free memory' });
    await done;
    expect(t.notices[0]).toMatchObject({ title: 'Not Enough Memory', color: 'orange' });
    expect(t.notices[0].message).toBe(
      'Couldn’t split “Song”. Nothing was lost. Close other apps, then select Retry in Stem Splitter.',
    );
    const v = setup();
    v.client.setPageVisible(true);
    const second = await started(v);
    second.call.reject({ code: 'io', message: 'disk full' });
    await second.done;
    expect(v.notices).toEqual([]);
    expect(v.client.get().error?.message).toBe('disk full');
  });
});

const ENTRY: CatalogueEntry = {
  id: 'htdemucs',
  label: 'Four Stems',
  description: '',
  sizeBytes: 1000,
  sha256: 'ab'.repeat(32),
  originUrl: 'http://127.0.0.1/pack.bin',
  originLabel: 'test',
  acceptanceVersion: 2,
  licence: { name: 'MIT', version: '1.0', text: '' },
};

describe('downloading a pack', () => {
  it('follows its own progress and stores the new status', async () => {
    const t = setup();
    const done = t.client.download(ENTRY);
    await flush();
    const call = t.bridge.take('stems_download_model');
    expect(call.args).toEqual({
      model: 'htdemucs',
      downloadId: expect.any(String),
      acceptance: { licenceVersion: '1.0', sha256: ENTRY.sha256, acceptanceVersion: 2 },
    });
    t.bridge.emit('stems://download-progress', {
      download_id: 'other',
      received: 999,
      total: 1000,
    });
    t.bridge.emit('stems://download-progress', {
      download_id: call.args!.downloadId,
      received: 400,
      total: 1000,
    });
    expect(t.client.get().downloading).toEqual({ model: 'htdemucs', received: 400, total: 1000 });
    call.resolve(STATUS);
    expect(await done).toBe(true);
    expect(t.client.get()).toMatchObject({ importing: false, downloading: null });
    expect(t.client.get().modelStatus?.models[0].state).toBe('present');
  });

  it('shows no notice when the user cancelled it', async () => {
    const t = setup();
    const done = t.client.download(ENTRY);
    await flush();
    const call = t.bridge.take('stems_download_model');
    const cancelling = t.client.cancelDownload();
    await flush();
    const cancel = t.bridge.take('stems_cancel_model_download');
    expect(cancel.args).toEqual({ downloadId: call.args!.downloadId });
    cancel.resolve(null);
    await cancelling;
    call.reject({ message: 'Download cancelled' });
    expect(await done).toBe(false);
    expect(t.notices).toEqual([]);
  });

  it.each([
    [
      'Download failed: connection refused',
      "The download couldn't finish. Check your internet connection and try again.",
    ],
    [
      'Download interrupted after 10 bytes',
      "The download couldn't finish. Check your internet connection and try again.",
    ],
    ['The file did not match its checksum', 'The file did not match its checksum'],
    ['', 'The download stopped. Try again.'],
  ])('explains the failure "%s"', async (message, text) => {
    const t = setup();
    const done = t.client.download(ENTRY);
    await flush();
    t.bridge.take('stems_download_model').reject({ message });
    await done;
    expect(t.notices).toEqual([
      expect.objectContaining({ title: 'Splitter Pack Not Downloaded', message: text }),
    ]);
  });

  it('is refused while a removal runs, and an older status reply cannot overwrite the new one', async () => {
    const t = setup();
    let answer!: (v: unknown) => void;
    t.bridge.auto.stems_model_status = () => new Promise((r) => (answer = r));
    const refresh = t.client.refreshModelStatus();
    const removal = t.client.deletePack('htdemucs');
    expect(await t.client.download(ENTRY)).toBe(false);
    t.bridge.take('stems_delete_model').resolve({
      models: [{ name: 'htdemucs', state: 'absent' }],
      sidecar_available: true,
    });
    await removal;
    answer(STATUS);
    await refresh;
    expect(t.client.get().modelStatus?.models[0].state).toBe('absent');
  });
});

describe('saving to the library', () => {
  it('keeps two of four stems after a failure, then adds only the missing two', async () => {
    let reads = 0;
    const t = setup({
      openFile: async () => {
        if (++reads === 3) throw new Error('gone for now');
        return bytesReader(wav(10));
      },
    });
    const { done, call } = await started(t);
    call.resolve({ source_name: 'Song', model: 'htdemucs', duration_seconds: 30, stems: FOUR });
    await done;

    expect(await t.client.saveToLibrary()).toBe(false);
    let r = t.client.get().result!;
    expect(r.stems.filter((s) => s.entryId).map((s) => s.key)).toEqual(['drums', 'bass']);
    expect(r.librarySaveError).toBe(
      'Only 2 of 4 stems reached your library. The rest are still in Recent Splits for now, so export the ones you want to keep.',
    );
    expect(t.notices.at(-1)).toMatchObject({ title: 'Save Incomplete' });
    expect(t.events.at(-1)).toEqual(['stems_library_save_failed', { saved: 2 }]);

    expect(await t.client.saveToLibrary()).toBe(true);
    r = t.client.get().result!;
    expect(t.packs).toHaveLength(1);
    expect(t.packs[0].name).toBe('Song Stems');
    expect(t.packs[0].sampleSummaries.map((e) => e.name)).toEqual([
      'Song (Drums)',
      'Song (Bass)',
      'Song (Vocals)',
      'Song (Other)',
    ]);
    expect(r.librarySaveError).toBeNull();
    expect(t.notices.at(-1)).toMatchObject({
      title: 'Saved to Library',
      message: '"Song Stems" is in your sample library.',
    });
    // Saved once without an error: a third save is refused.
    expect(await t.client.saveToLibrary()).toBe(false);

    const stored = JSON.parse(t.storage.map.get(LAST_RESULT_KEY)!);
    expect(stored.version).toBe(1);
    expect(stored.result.stems.every((s: { cachePath: unknown }) => s.cachePath === null)).toBe(
      true,
    );
  });

  it('restores the last result with only the stems still in the pack', async () => {
    const first = setup();
    const { done, call } = await started(first);
    call.resolve({ source_name: 'Song', model: 'htdemucs', duration_seconds: 30, stems: FOUR });
    await done;
    await first.client.saveToLibrary();
    first.packs[0].sampleSummaries.splice(1, 1);

    const next = setup({ storage: first.storage, packs: first.client['deps'].packs });
    await next.client.use();
    const r = next.client.get().result!;
    expect(r.packName).toBe('Song Stems');
    expect(r.stems.map((s) => s.key)).toEqual(['drums', 'vocals', 'other']);
    expect(r.stems.every((s) => s.cachePath === null)).toBe(true);

    first.packs.splice(0, 1);
    const gone = setup({ storage: first.storage, packs: first.client['deps'].packs });
    await gone.client.use();
    expect(gone.client.get().result).toBeNull();
    expect(first.storage.map.has(LAST_RESULT_KEY)).toBe(false);
  });
});

describe('reading stem bytes', () => {
  it('reads the instrumental from the pack, and says so when it is gone', async () => {
    const inPack = new Map<string, Uint8Array>();
    const t = setup();
    t.client['deps'].packs.getEntry = async (_pack, id) =>
      inPack.has(id) ? { audioData: inPack.get(id)! } : null;
    const { done, call } = await started(t);
    call.resolve({ source_name: 'Song', model: 'htdemucs', duration_seconds: 30, stems: FOUR });
    await done;
    const unsaved = t.client.get().result!;
    await expect(t.client.readStemBytes(unsaved, ['instrumental'])).rejects.toThrow(
      '"Song (Instrumental)" is no longer in the library.',
    );
    await t.client.saveToLibrary();
    inPack.set('instr', wav(3));
    t.client.recordInstrumental('instr');
    const saved = t.client.get().result!;
    const bytes = await t.client.readStemBytes(saved, ['bass', 'instrumental']);
    expect([...bytes.keys()]).toEqual(['bass', 'instrumental']);
    expect(bytes.get('instrumental')).toBe(inPack.get('instr'));
    inPack.clear();
    await expect(t.client.readStemBytes(saved, ['instrumental'])).rejects.toThrow(
      '"Song (Instrumental)" is no longer in the library.',
    );
  });
});

describe('recent splits', () => {
  const record = {
    jobId: 'j1',
    sourceName: 'Old.wav',
    model: 'htdemucs',
    durationSeconds: 12,
    bitDepth: 24,
    completedAt: 1_000_000 - 3 * 3_600_000,
    stems: FOUR,
  };

  it('opens a record as the result and refuses to delete it while shown', async () => {
    const t = setup();
    t.bridge.auto.stems_list_recent = () => [record];
    await t.client.use();
    expect(t.client.openRecent(t.client.get().recentSplits[0])).toBe(true);
    expect(t.client.get().result).toMatchObject({ sourceName: 'Old', bitDepth: 24, packId: null });
    expect(t.events.at(-1)).toEqual(['stems_recent_opened', { age_h: 3 }]);
    expect(await t.client.deleteRecent('j1')).toBe(false);
  });

  it('puts a record back when its files could not be deleted', async () => {
    const t = setup();
    t.bridge.auto.stems_list_recent = () => [record];
    await t.client.use();
    const deleting = t.client.deleteRecent('j1');
    expect(t.client.get().recentSplits).toEqual([]);
    t.bridge.take('stems_clear_job').reject('busy');
    expect(await deleting).toBe(false);
    expect(t.client.get().recentSplits.map((r) => r.jobId)).toEqual(['j1']);
    expect(t.notices.at(-1)?.title).toBe('Split Not Deleted');
  });
});
