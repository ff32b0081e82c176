// How the client moves bytes, checks replies, turns failures into LibraryError and emits events.
import { fakeLibraryInvoke, HASH, recording } from '../../test-support/library/fakeLibrary';
import { createLibraryClient, invalidMemberPaths } from './client';
import { LibraryError, toLibraryError } from './errors';
import { createLibraryEmitter } from './events';
import { bytesToBase64, TransferLimiter } from './transfers';

const MiB = 1_048_576;

function withUserAgent(ua: string) {
  const spy = vi.spyOn(window.navigator, 'userAgent', 'get').mockReturnValue(ua);
  return () => spy.mockRestore();
}

describe('turning failures into LibraryError', () => {
  it.each([
    [
      { code: 'held', message: 'entry is held by an unsettled operation: x' },
      'held',
      'entry is held by an unsettled operation: x',
    ],
    [{ code: 'nope', message: 'strange' }, 'unknown', 'strange'],
    [{ code: 'not-found' }, 'not-found', 'not-found'],
    [{ code: 42, message: 7 }, 'unknown', '42'],
    [
      'invalid args `id` for command `get_asset`: missing',
      'unknown',
      'invalid args `id` for command `get_asset`: missing',
    ],
    [new Error('socket closed'), 'unknown', 'socket closed'],
    [undefined, 'unknown', 'undefined'],
  ])('%j becomes %s', (thrown, code, message) => {
    const e = toLibraryError(thrown);
    expect(e).toBeInstanceOf(LibraryError);
    expect(e).toMatchObject({ name: 'LibraryError', code, message });
    expect(JSON.parse(JSON.stringify(e))).toEqual({ code, message });
  });

  it('keeps a LibraryError as it is', () => {
    const e = new LibraryError('busy', 'a share sheet is already open: x');
    expect(toLibraryError(e)).toBe(e);
  });

  it('rejects every method with the normalised error', async () => {
    const client = createLibraryClient({
      invoke: fakeLibraryInvoke({
        recycle_pin: () => {
          throw { code: 'not-found', message: 'not found: recycle entry e1' };
        },
      }),
    });
    await expect(client.recyclePin('e1', true)).rejects.toEqual(
      new LibraryError('not-found', 'not found: recycle entry e1'),
    );
  });
});

describe('checking member paths in replies', () => {
  const asset = (path: string) => ({ members: [{ path, hash: HASH, bytes: 1, role: '' }] });

  it('names the bad path by its place in the reply', async () => {
    const client = createLibraryClient({
      invoke: fakeLibraryInvoke({
        recycle_list: () => [
          { id: 'a', type: 'library', asset: asset('../x') },
          { id: 'b', type: 'library', asset: asset('ok.wav') },
        ],
      }),
    });
    const failure = client.recycleList();
    await expect(failure).rejects.toMatchObject({
      code: 'invalid-path',
      message: 'recycle_list returned invalid member paths: $[0].asset.members[0].path=../x',
    });
  });

  it.each([
    ['a "." segment', { members: [{ path: 'a/./b' }] }, ['$.members[0].path=a/./b']],
    [
      'an absolute path',
      { item: { members: [{ path: '/etc/passwd' }] } },
      ['$.item.members[0].path=/etc/passwd'],
    ],
    ['a path inside metadata', { metadata: { members: [{ path: '../x' }] } }, []],
    ['a path inside detail', [{ detail: { members: [{ path: 'C:/x' }] } }], []],
    [
      'two bad paths',
      { members: [{ path: '' }, { path: 'a\\b' }] },
      ['$.members[0].path=', '$.members[1].path=a\\b'],
    ],
  ])('%s', (_name, reply, expected) => {
    expect(invalidMemberPaths(reply)).toEqual(expected);
  });

  it('leaves replies alone when checking is off', async () => {
    const client = createLibraryClient({
      checkPaths: false,
      invoke: fakeLibraryInvoke({ get_asset: () => asset('../x') }),
    });
    await expect(client.getAsset('a')).resolves.toEqual(asset('../x'));
  });
});

describe('uploads', () => {
  it('refuses one byte over 512 MiB before any command', async () => {
    const rec = recording(fakeLibraryInvoke());
    const client = createLibraryClient({ invoke: rec.invoke });
    await expect(client.stageBytes(new Uint8Array(536_870_913))).rejects.toMatchObject({
      code: 'too-large',
      message: '536870913 bytes is over the 536870912 byte upload limit',
    });
    expect(rec.calls).toEqual([]);
  });

  it('sends exactly 512 MiB as one raw body on the desktop', async () => {
    const rec = recording(
      fakeLibraryInvoke({ stage_bytes: () => ({ id: 'u', hash: HASH, bytes: 0 }) }),
    );
    const client = createLibraryClient({ invoke: rec.invoke });
    const bytes = new Uint8Array(536_870_912);
    await client.stageBytes(bytes);
    expect(rec.calls).toHaveLength(1);
    expect(rec.calls[0].command).toBe('stage_bytes');
    expect(rec.calls[0].payload).toBe(bytes);
  });

  it('sends 2.5 MiB in three ordered pieces on Android', async () => {
    const restore = withUserAgent('Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36');
    try {
      const rec = recording(fakeLibraryInvoke({ stage_begin: () => 'up-1' }));
      const client = createLibraryClient({ invoke: rec.invoke });
      const bytes = new Uint8Array(2.5 * MiB).map((_, i) => i % 251);
      await client.stageBytes(bytes);
      expect(rec.calls.map((c) => c.command)).toEqual([
        'stage_begin',
        'stage_append',
        'stage_append',
        'stage_append',
        'stage_finish',
      ]);
      const appends = rec.calls.filter((c) => c.command === 'stage_append');
      expect(appends.map((c) => (c.payload as { offset: number }).offset)).toEqual([
        0,
        MiB,
        2 * MiB,
      ]);
      expect((appends[2].payload as { chunk: string }).chunk).toBe(
        bytesToBase64(bytes.subarray(2 * MiB)),
      );
      expect(rec.calls[4].payload).toEqual({ id: 'up-1' });
    } finally {
      restore();
    }
  });

  it('sends an empty upload as begin and finish only', async () => {
    const rec = recording(fakeLibraryInvoke({ stage_begin: () => 'up-0' }));
    const client = createLibraryClient({ invoke: rec.invoke, binaryTransport: 'pieces' });
    await client.stageBytes(new Uint8Array(0));
    expect(rec.calls.map((c) => c.command)).toEqual(['stage_begin', 'stage_finish']);
  });

  it('aborts a failed piecewise upload and reports the first failure', async () => {
    const rec = recording(
      fakeLibraryInvoke({
        stage_begin: () => 'up-2',
        stage_append: (a) => {
          if ((a.offset as number) > 0) throw { code: 'io', message: 'io: disk full' };
          return MiB;
        },
        stage_abort: () => {
          throw { code: 'io', message: 'io: gone' };
        },
      }),
    );
    const client = createLibraryClient({ invoke: rec.invoke, binaryTransport: 'pieces' });
    await expect(client.stageBytes(new Uint8Array(2 * MiB))).rejects.toMatchObject({
      code: 'io',
      message: 'io: disk full',
    });
    expect(rec.calls.map((c) => c.command)).toEqual([
      'stage_begin',
      'stage_append',
      'stage_append',
      'stage_abort',
    ]);
    expect(rec.calls[3].payload).toEqual({ id: 'up-2' });
  });

  it('stages through the in-memory library in pieces with the same hash as whole', async () => {
    const { createMemoryLibrary } = await import('../../test-support/library/memory/memoryLibrary');
    const memory = createMemoryLibrary();
    const whole = createLibraryClient({ invoke: memory.invoke, binaryTransport: 'raw' });
    const pieces = createLibraryClient({ invoke: memory.invoke, binaryTransport: 'pieces' });
    const bytes = new Uint8Array(MiB + 5).map((_, i) => (i * 7) % 256);
    const a = await whole.stageBytes(bytes);
    const b = await pieces.stageBytes(bytes);
    expect(b.hash).toBe(a.hash);
    expect(b.bytes).toBe(MiB + 5);
  });
});

describe('reads', () => {
  /** An object whose every piece is the same megabyte, and whose last byte is 7. */
  function chunkedObject(size: number) {
    const piece = bytesToBase64(new Uint8Array(MiB).map((_, i) => i % 253));
    const last = bytesToBase64(new Uint8Array([7]));
    return fakeLibraryInvoke({
      read_object_chunk: (a) => ({
        data: (a.offset as number) + MiB > size ? last : piece,
        total: size,
      }),
    });
  }

  // The webview's own decoder, which the client prefers to the text route; pieces that repeat
  // are decoded once, so the test does not spend its time in the test DOM's slow atob.
  beforeEach(() => {
    const decoded = new Map<string, Uint8Array>();
    (Uint8Array as unknown as Record<string, unknown>).fromBase64 = (s: string) => {
      let bytes = decoded.get(s);
      if (!bytes) {
        const text = atob(s);
        bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
        decoded.set(s, bytes);
      }
      return bytes;
    };
  });
  afterEach(() => {
    delete (Uint8Array as unknown as Record<string, unknown>).fromBase64;
  });

  it('reads a 100 MiB object with one read_object on the desktop', async () => {
    const rec = recording(fakeLibraryInvoke());
    const client = createLibraryClient({ invoke: rec.invoke });
    await client.readObject(HASH, 100 * MiB);
    expect(rec.calls).toEqual([{ command: 'read_object', payload: { hash: HASH } }]);
  });

  it('reads 32 MiB and one byte in 33 pieces on Android, exactly 32 MiB whole', async () => {
    const restore = withUserAgent('Mozilla/5.0 (Linux; ANDROID 13)');
    try {
      const size = 33_554_433;
      const rec = recording(chunkedObject(size));
      const client = createLibraryClient({ invoke: rec.invoke });
      const read = await client.readObject(HASH, size);
      expect(rec.calls).toHaveLength(33);
      expect((rec.calls[32].payload as { offset: number }).offset).toBe(32 * MiB);
      expect(read.length).toBe(size);
      expect(read[MiB + 5]).toBe(5);
      expect(read[size - 1]).toBe(7);

      const whole = recording(fakeLibraryInvoke());
      await createLibraryClient({ invoke: whole.invoke }).readObject(HASH, 33_554_432);
      expect(whole.calls.map((c) => c.command)).toEqual(['read_object']);
    } finally {
      restore();
    }
  });

  it('fails a piecewise read that ends early', async () => {
    const client = createLibraryClient({
      binaryTransport: 'pieces',
      invoke: fakeLibraryInvoke({
        read_object_chunk: (a) =>
          (a.offset as number) === 0
            ? { data: bytesToBase64(new Uint8Array(10)), total: 20 }
            : { data: '', total: 20 },
      }),
    });
    await expect(client.readObject(HASH)).rejects.toMatchObject({
      code: 'corrupt',
      message: `object ${HASH} ended at 10 of 20 bytes`,
    });
  });

  it.each([
    ['a byte array', new Uint8Array([1, 2]), [1, 2]],
    ['an array buffer', new Uint8Array([3]).buffer, [3]],
    ['a JSON array of numbers', [4, 5], [4, 5]],
  ])('takes %s as bytes', async (_n, answer, expected) => {
    const client = createLibraryClient({
      invoke: fakeLibraryInvoke({ read_object: () => answer }),
    });
    expect([...(await client.readObject(HASH))]).toEqual(expected);
  });

  it('refuses an answer that is not bytes', async () => {
    const client = createLibraryClient({
      invoke: fakeLibraryInvoke({ read_object: () => ({ x: 1 }) }),
    });
    await expect(client.readObject(HASH)).rejects.toMatchObject({
      code: 'unknown',
      message: 'read_object returned something that is not bytes',
    });
  });
});

describe('the transfer limiter', () => {
  it('runs two at once and starts waiters in arrival order', async () => {
    const limiter = new TransferLimiter();
    const started: string[] = [];
    const gates = new Map<string, () => void>();
    const job = (name: string) =>
      limiter.run(
        () =>
          new Promise<void>((done) => {
            started.push(name);
            gates.set(name, done);
          }),
      );
    const all = ['a', 'b', 'c', 'd'].map(job);
    await Promise.resolve();
    expect(started).toEqual(['a', 'b']);
    expect(limiter.waiting).toBe(2);
    gates.get('b')!();
    await vi.waitFor(() => expect(started).toEqual(['a', 'b', 'c']));
    expect(limiter.active).toBe(2);
    gates.get('a')!();
    await vi.waitFor(() => expect(started).toEqual(['a', 'b', 'c', 'd']));
    gates.get('c')!();
    gates.get('d')!();
    await Promise.all(all);
    expect(limiter.active).toBe(0);
  });

  it('lets a third piece upload wait until one of two ends', async () => {
    const gates = new Map<string, () => void>();
    const begun: string[] = [];
    let n = 0;
    const client = createLibraryClient({
      binaryTransport: 'pieces',
      invoke: fakeLibraryInvoke({
        stage_begin: async () => {
          const id = `up-${++n}`;
          begun.push(id);
          await new Promise<void>((r) => gates.set(id, r));
          return id;
        },
      }),
    });
    const uploads = [1, 2, 3].map(() => client.stageBytes(new Uint8Array(1)));
    await vi.waitFor(() => expect(begun).toEqual(['up-1', 'up-2']));
    gates.get('up-2')!();
    await uploads[1];
    // The second ended: the third takes its place while the first still runs.
    await vi.waitFor(() => expect(begun).toEqual(['up-1', 'up-2', 'up-3']));
    gates.get('up-1')!();
    gates.get('up-3')!();
    await Promise.all(uploads);
  });
});

describe('change events', () => {
  it('reaches every listener in order even when one throws', () => {
    const emitter = createLibraryEmitter();
    const seen: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    emitter.subscribe(() => seen.push('first'));
    emitter.subscribe(() => {
      throw new Error('boom');
    });
    const off = emitter.subscribe(() => seen.push('third'));
    emitter.emit({ type: 'recycle-changed' });
    expect(seen).toEqual(['first', 'third']);
    expect(error).toHaveBeenCalledWith('library event listener failed', expect.any(Error));
    off();
    emitter.emit({ type: 'recycle-changed' });
    expect(seen).toEqual(['first', 'third', 'first']);
    error.mockRestore();
  });

  it("passes on the library's own events, drops other forms and invents none", async () => {
    const { changeChannel } = await import('../../test-support/library/changeEvents');
    const { fakeLibraryInvoke } = await import('../../test-support/library/fakeLibrary');
    const channel = changeChannel();
    const client = createLibraryClient({ invoke: fakeLibraryInvoke(), listen: channel.listen });
    const events: unknown[] = [];
    client.subscribe((e) => events.push(e));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    // The launch purge: a change no call of this page made.
    channel.tell([{ type: 'recycle-changed' }]);
    expect(events).toEqual([{ type: 'recycle-changed' }]);
    channel.tell([{ type: 'assets-changed', assetIds: [7] }, { type: 'bin-changed' }] as never);
    expect(error).toHaveBeenCalledTimes(2);
    // A scripted plugin that tells nothing: the client's own calls add nothing either.
    await client.deleteAsset('a1');
    await client.journalBegin({ kind: 'device-pull', deviceInstanceId: 'd', target: {} } as never);
    expect(events).toEqual([{ type: 'recycle-changed' }]);
    error.mockRestore();
  });

  it('emits nothing for a deletion that deleted nothing', async () => {
    const { createMemoryLibrary } = await import('../../test-support/library/memory/memoryLibrary');
    const memory = createMemoryLibrary();
    const client = createLibraryClient({ invoke: memory.invoke, listen: memory.listen });
    const events: unknown[] = [];
    client.subscribe((e) => events.push(e));
    await expect(client.recycleDelete('no-such-entry')).rejects.toMatchObject({
      code: 'not-found',
      message: 'not found: recycle entry no-such-entry',
    });
    await expect(client.recycleEmpty(['x', 'y'])).resolves.toMatchObject({
      deleted: [],
      notFound: ['x', 'y'],
    });
    expect(events).toEqual([]);
  });
});
