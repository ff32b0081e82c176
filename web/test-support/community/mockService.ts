// A stand-in for the community service: one request handler, reached in-process by Vitest (as the
// client's network layer) and over loopback HTTP by the end-to-end tests. It checks proof keys
// as the real service would, and records every request and every revoked token.
//
// `mockNet`, the in-process network layer, is held to `netContract.ts` with the native HTTP
// client (`e2e/netContract.e2e.ts`). Where it differs from that client:
// - A body comes in one piece, and one over the cap is refused at the first read, with no byte
//   of it; the native client reads in pieces and refuses a declared length at the head but a
//   counted one only once the count passes the cap.
// - Only its own origin answers; any other is refused with "no route", where the native client
//   refuses what its fetch scope does not list.
// - No socket, so no redirect, time-out, connection failure or TLS: tests script the reply
//   those would end in.
// - The request's headers reach the service as given (names in lower case) with nothing added;
//   the native client adds its own (host, content-length, user-agent).
import type { Net, NetReply, NetRequest } from '../../src/community/network';
import { BodyTooLarge } from '../../src/community/network';

export interface MockItem {
  card: Record<string, unknown>;
  record: Record<string, unknown>;
  download?: { bytes: Uint8Array; contentType: string };
}

export interface MockReply {
  status: number;
  headers?: Record<string, string>;
  body?: Uint8Array | string | unknown;
}

export interface MockRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: Uint8Array;
}

// The service's own check of a verifier, written apart from the client's proof-key code.
async function sha256(text: string): Promise<string> {
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  let bin = '';
  for (const byte of d) bin += String.fromCharCode(byte);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function createMockService() {
  const items = new Map<string, MockItem>();
  const codes = new Map<string, string>();
  const tokens = new Map<string, { expiresAt: string; handle: string }>();
  const revoked: string[] = [];
  const requests: MockRequest[] = [];
  /** Scripted replies by "METHOD /path" (without query), taken before the normal handling. */
  const scripted = new Map<string, MockReply[]>();
  /** Replies held until the test lets them go. */
  const gates = new Map<string, Promise<void>>();
  let issued = 0;

  function issue(handle = 'mock-user', expiresAt = '2099-01-01T00:00:00.000Z') {
    issued += 1;
    const token = `tok-${issued}`;
    tokens.set(token, { expiresAt, handle });
    return { token, expiresAt };
  }

  function bearer(h: Record<string, string>) {
    const m = /^Bearer (.+)$/.exec(h.authorization ?? '');
    return m && tokens.has(m[1]) ? m[1] : null;
  }

  const json = (status: number, body: unknown): MockReply => ({ status, body });

  async function route(req: MockRequest): Promise<MockReply> {
    const [path, query = ''] = req.path.split('?');
    const q = new URLSearchParams(query);
    const key = `${req.method} ${path}`;
    const gate = gates.get(key);
    if (gate) await gate;
    const script = scripted.get(key);
    if (script?.length) return script.shift()!;
    const api = '/api/v1';
    if (!path.startsWith(api)) return json(404, { error: 'not_found', message: 'No such page' });
    const p = path.slice(api.length);
    if (req.method === 'POST' && p === '/auth/app/token') {
      const body = JSON.parse(new TextDecoder().decode(req.body)) as Record<string, string>;
      const challenge = codes.get(body.code);
      if (!challenge || challenge !== (await sha256(body.codeVerifier ?? '')))
        return json(400, { error: 'invalid_grant', message: 'The code is not valid' });
      codes.delete(body.code);
      return json(200, issue());
    }
    if (req.method === 'POST' && p === '/auth/app/refresh') {
      const t = bearer(req.headers);
      return t ? json(200, issue(tokens.get(t)!.handle)) : json(401, { error: 'unauthorized' });
    }
    if (req.method === 'POST' && p === '/auth/app/revoke') {
      const t = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
      if (t) {
        revoked.push(t);
        tokens.delete(t);
      }
      return json(204, '');
    }
    if (req.method === 'GET' && p === '/me') {
      const t = bearer(req.headers);
      return t
        ? json(200, { handle: tokens.get(t)!.handle })
        : json(401, { error: 'unauthorized' });
    }
    if (req.method === 'GET' && p === '/items') {
      let list = [...items.values()].map((i) => i.card);
      const device = q.get('device');
      if (device) list = list.filter((c) => c.device === device);
      return json(200, { results: list.slice(0, Number(q.get('limit') ?? 24)) });
    }
    if (req.method === 'GET' && p === '/search') {
      const text = (q.get('q') ?? '').toLowerCase();
      const list = [...items.values()]
        .map((i) => i.card)
        .filter((c) => String(c.title).toLowerCase().includes(text));
      return json(200, { results: list });
    }
    if (req.method === 'GET' && p === '/taxonomy')
      return json(200, {
        types: [{ id: 'sample', name: 'Sample' }],
        licences: [{ id: 'cc0', name: 'CC0' }],
        genres: [],
      });
    const download = /^\/items\/([^/]+)\/download$/.exec(p);
    if (req.method === 'GET' && download) {
      const item = [...items.values()].find(
        (i) => String(i.card.id) === decodeURIComponent(download[1]),
      );
      if (!item?.download) return json(404, { error: 'not_found' });
      return {
        status: 200,
        headers: { 'content-type': item.download.contentType },
        body: item.download.bytes,
      };
    }
    const one = /^\/items\/([^/]+)$/.exec(p);
    if (req.method === 'GET' && one) {
      const ref = decodeURIComponent(one[1]);
      const item = items.get(ref) ?? [...items.values()].find((i) => String(i.card.id) === ref);
      return item
        ? json(200, item.record)
        : json(404, { error: 'not_found', message: 'No such item' });
    }
    if (req.method === 'POST' && p === '/items') {
      if (!bearer(req.headers)) return json(401, { error: 'unauthorized' });
      return json(201, { slug: `published-${requests.length}`, held: false });
    }
    return json(404, { error: 'not_found' });
  }

  async function handle(
    req: MockRequest,
  ): Promise<{ status: number; headers: Record<string, string>; body: Uint8Array }> {
    requests.push(req);
    const r = await route(req);
    const headers = { ...(r.headers ?? {}) };
    let body: Uint8Array;
    if (r.body instanceof Uint8Array) body = r.body;
    else if (typeof r.body === 'string') body = new TextEncoder().encode(r.body);
    else {
      body = new TextEncoder().encode(JSON.stringify(r.body ?? null));
      headers['content-type'] ??= 'application/json';
    }
    if (!('content-length' in headers)) headers['content-length'] = String(body.length);
    return { status: r.status, headers, body };
  }

  return {
    items,
    revoked,
    requests,
    tokens,
    /** The service's half of a sign-in: the code it hands back for the challenge shown. */
    approve(challenge: string, code = `code${codes.size + 1}`): string {
      codes.set(code, challenge);
      return code;
    },
    issue,
    script(key: string, ...replies: MockReply[]) {
      scripted.set(key, [...(scripted.get(key) ?? []), ...replies]);
    },
    /** Holds replies to `key` until the returned function is called. */
    hold(key: string): () => void {
      let release!: () => void;
      gates.set(key, new Promise<void>((r) => (release = r)));
      return () => {
        gates.delete(key);
        release();
      };
    },
    addItem(item: MockItem) {
      items.set(String(item.card.slug), item);
    },
    handle,
  };
}

export type MockService = ReturnType<typeof createMockService>;

/** The service as the client's network layer, in-process. */
export function mockNet(service: MockService, origin = 'https://community.test'): Net {
  return async (req: NetRequest, signal: AbortSignal): Promise<NetReply> => {
    if (signal.aborted) throw new DOMException('aborted', 'AbortError');
    const url = new URL(req.url);
    if (url.origin !== origin) throw new TypeError(`no route to ${url.origin}`);
    const pending = service.handle({
      method: req.method,
      path: url.pathname + url.search,
      headers: Object.fromEntries(
        Object.entries(req.headers).map(([k, v]) => [k.toLowerCase(), v]),
      ),
      body: req.body ?? new Uint8Array(),
    });
    const aborted = new Promise<never>((_, reject) =>
      signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')), {
        once: true,
      }),
    );
    const r = await Promise.race([pending, aborted]);
    const headers = Object.fromEntries(
      Object.entries(r.headers).map(([k, v]) => [k.toLowerCase(), v]),
    );
    return bodyReply(r.status, headers, r.body, req.maxBody);
  };
}

/** A reply whose body comes in one piece, refused past the request's cap as the networks do. */
export function bodyReply(
  status: number,
  headers: Record<string, string>,
  body: Uint8Array,
  maxBody?: number,
): NetReply {
  let read = false;
  return {
    status,
    headers,
    async read() {
      if (read) return null;
      read = true;
      if (maxBody !== undefined && body.length > maxBody) throw new BodyTooLarge(maxBody);
      return body.length === 0 ? null : body;
    },
    cancel: () => {
      read = true;
    },
  };
}
