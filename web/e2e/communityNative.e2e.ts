// The community client's desktop road end to end: the native HTTP client (`nativeNet`) and the
// keychain token store of kestrin-headless, driven from here over the same bridge the page uses,
// against loopback stand-ins of the service (the host is started with them in its fetch scope).
// A 20 MB publish crosses the bridge as bytes within the host's limits; a download the test
// feeds piece by piece on a clock of its own is read to its end however long it takes, while one
// that stalls is given up at its progress deadline and its transfer stopped; a reply over the cap
// is stopped natively.
import { createServer, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, describe, expect, it } from 'vitest';
import { createMockService } from '../test-support/community/mockService';
import {
  createVantorelClient,
  PROGRESS_TIMEOUT_MS,
  TIMEOUT_MESSAGE,
  TIMEOUT_MS,
} from '../src/community/client';
import { downloadItem, IMPORT_LIMIT } from '../src/community/importItem';
import { BodyTooLarge, nativeNet } from '../src/community/network';
import { newPublishForm, publishPatch } from '../src/community/publish';
import { buildCommunity } from '../src/community/service';
import type { Timers } from '../src/platform/http';
import { startMockServer } from './communityMockServer';
import { nodeBridgeSuite } from './fixtures';

const MiB = 1024 * 1024;

/** Replies the test writes piece by piece, and big ones written as fast as they are read. */
async function startFeedServer() {
  let fed: { res: ServerResponse; closed: Promise<void>; finished: boolean } | null = null;
  let arrived: () => void = () => {};
  const big: { closed: boolean; finished: boolean }[] = [];
  const server = createServer((req, res) => {
    if (req.url?.startsWith('/api/v1/items/fed/download')) {
      res.writeHead(200, { 'content-type': 'audio/wav' });
      res.flushHeaders();
      const entry = {
        res,
        finished: false,
        closed: new Promise<void>((r) => res.once('close', () => r())),
      };
      res.once('finish', () => (entry.finished = true));
      fed = entry;
      arrived();
      return;
    }
    const declared = req.url === '/big-declared';
    const record = { closed: false, finished: false };
    big.push(record);
    res.writeHead(200, {
      'content-type': 'application/octet-stream',
      ...(declared ? { 'content-length': String(30 * MiB) } : {}),
    });
    res.once('close', () => (record.closed = true));
    res.once('finish', () => (record.finished = true));
    const piece = Buffer.alloc(64 * 1024, 7);
    let sent = 0;
    const more = () => {
      while (sent < 30 * MiB && !record.closed) {
        sent += piece.length;
        if (!res.write(piece)) return void res.once('drain', more);
      }
      if (!record.closed) res.end();
    };
    more();
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    big,
    /** The fed reply of the request just made, once its head is out. */
    async fed() {
      if (!fed) await new Promise<void>((r) => (arrived = r));
      const f = fed!;
      fed = null;
      return f;
    },
    close: () =>
      new Promise<void>((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}

/** A clock the test moves by hand; it counts the deadlines the client has armed. */
function manualClock() {
  let now = 0;
  let next = 1;
  const pending = new Map<number, { due: number; fire: () => void }>();
  const clock = {
    armed: 0,
    timers: {
      set(fire, ms) {
        clock.armed++;
        pending.set(next, { due: now + ms, fire });
        return next++;
      },
      clear(handle) {
        pending.delete(handle as number);
      },
    } satisfies Timers,
    advance(ms: number) {
      now += ms;
      for (const [id, t] of [...pending])
        if (t.due <= now) {
          pending.delete(id);
          t.fire();
        }
    },
  };
  return clock;
}

/** Awaits a state over real turns of the event loop (bounded, so a stuck test fails). */
async function until(reached: () => boolean, what: string) {
  const deadline = Date.now() + 30_000;
  while (!reached()) {
    if (Date.now() > deadline) throw new Error(`never reached: ${what}`);
    await new Promise((r) => setTimeout(r, 1));
  }
}

const service = createMockService();
let mock: Awaited<ReturnType<typeof startMockServer>>;
let feed: Awaited<ReturnType<typeof startFeedServer>>;

// Both stand-ins are in the host's fetch scope.
nodeBridgeSuite({
  args: async () => {
    mock = await startMockServer(service);
    feed = await startFeedServer();
    return ['--allow-fetch', mock.url, '--allow-fetch', feed.url];
  },
});

afterAll(async () => {
  await feed?.close();
  await mock?.close();
});

/** A client of the fed service on a clock the test moves. */
function fedClient() {
  const clock = manualClock();
  const client = createVantorelClient({
    baseUrl: feed.url,
    net: nativeNet,
    token: () => null,
    timers: clock.timers,
  });
  return { clock, client };
}

describe('the community client through the native HTTP client', () => {
  it('signs in into the keychain and publishes a 20 MB patch', async () => {
    const community = buildCommunity(mock.url, nativeNet);
    await community.session.initAuth();
    const url = new URL(await community.session.startSignIn());
    const code = service.approve(url.searchParams.get('challenge')!);
    expect(await community.session.completeSignIn(code, url.searchParams.get('state')!)).toBe(
      'applied',
    );
    // The token is in the host's keychain: a new session finds it there.
    const next = buildCommunity(mock.url, nativeNet);
    await next.session.initAuth();
    expect(next.session.getAuthState()).toMatchObject({
      status: 'signed-in',
      me: { handle: 'mock-user' },
    });

    const bytes = new Uint8Array(20_000_000).map((_, i) => (i * 13 + (i >> 16)) & 0xff);
    const result = await publishPatch(
      { ...newPublishForm('Big Pad'), title: 'Big Pad', typeId: 'sample', licenceId: 'cc0' },
      {
        client: next.client,
        session: next.session,
        track: () => {},
        openPatch: async () => ({ bytes, sampleName: 'Big Pad' }),
      },
    );
    expect(result.slug).toMatch(/^published-/);
    const upload = service.requests.find((r) => r.method === 'POST' && r.path === '/api/v1/items');
    expect(upload?.headers['x-vt-filename']).toBe('Big Pad.wav');
    expect(upload?.body.length).toBe(bytes.length);
    expect(upload!.body.every((b, i) => b === bytes[i])).toBe(true);
  });

  it('reads a download that takes longer than the time-out, piece by piece', async () => {
    const { clock, client } = fedClient();
    const piece = (i: number) => new Uint8Array(50_000).fill(i);
    const done = downloadItem(client, 'fed');
    const reply = await feed.fed();
    // The time-out's timer, then the first read's deadline.
    await until(() => clock.armed >= 2, 'the first read');
    const seconds = 20;
    expect(seconds * 1000).toBeGreaterThan(TIMEOUT_MS);
    for (let i = 0; i < seconds; i++) {
      const armed = clock.armed;
      reply.res.write(piece(i));
      // The client has taken the piece and waits for the next under a new deadline.
      await until(() => clock.armed > armed, `piece ${i} taken`);
      clock.advance(1000);
    }
    reply.res.end();
    const { bytes } = await done;
    expect(bytes.length).toBe(seconds * 50_000);
    expect(bytes[seconds * 50_000 - 1]).toBe(seconds - 1);
  });

  it('gives up a download that stalls at its progress deadline and stops its transfer', async () => {
    const { clock, client } = fedClient();
    let settled = false;
    const done = downloadItem(client, 'fed').finally(() => (settled = true));
    const failed = expect(done).rejects.toMatchObject({
      code: 'timeout',
      message: TIMEOUT_MESSAGE,
    });
    const reply = await feed.fed();
    await until(() => clock.armed >= 2, 'the first read');
    reply.res.write(new Uint8Array(1000));
    await until(() => clock.armed >= 3, 'the first piece taken');
    clock.advance(PROGRESS_TIMEOUT_MS - 1);
    await new Promise((r) => setTimeout(r, 10));
    expect(settled).toBe(false);
    clock.advance(1);
    await failed;
    // The native transfer went with it: the service sees the connection closed.
    await reply.closed;
    expect(reply.finished).toBe(false);
  });

  it('stops a reply over the cap natively, declared or counted', async () => {
    const signal = new AbortController().signal;
    const cap = 25 * MiB;
    const declared = await nativeNet(
      { method: 'GET', url: `${feed.url}/big-declared`, headers: {}, maxBody: cap },
      signal,
    );
    expect(declared.status).toBe(200);
    // Refused at the head: the first read brings no byte of it.
    await expect(declared.read()).rejects.toBeInstanceOf(BodyTooLarge);
    await until(() => feed.big[0]?.closed === true, 'the declared reply stopped');
    expect(feed.big[0].finished).toBe(false);

    // Sent without a length: stopped once the count passes the import's cap.
    const streamed = await nativeNet(
      { method: 'GET', url: `${feed.url}/big-streamed`, headers: {}, maxBody: IMPORT_LIMIT },
      signal,
    );
    let got = 0;
    const outcome = await (async () => {
      for (;;) {
        const p = await streamed.read();
        if (p === null) return 'whole';
        got += p.length;
      }
    })().catch((e: unknown) => e);
    expect(outcome).toBeInstanceOf(BodyTooLarge);
    expect(got).toBeLessThanOrEqual(IMPORT_LIMIT);
    await until(() => feed.big[1]?.closed === true, 'the streamed reply stopped');
  });
});
