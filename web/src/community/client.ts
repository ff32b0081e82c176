// The community service's JSON client: one method per endpoint, every failure a `VantorelError`
// (or the network layer's own error when nothing answered).
import { pageTimers, readPieces, type Timers } from '../platform/http';
import type { Net, NetReply } from './network';
import type { ProofKey } from './proofKey';

/** The time-out of a request: connecting and the reply's head. */
export const TIMEOUT_MS = 12_000;
/** A body that sends nothing for this long is given up (each piece starts it again). */
export const PROGRESS_TIMEOUT_MS = 12_000;
export const TIMEOUT_MESSAGE = "Couldn't reach the server. Check your connection and try again.";
/** Replies the client reads whole; downloads take their own cap. */
const JSON_LIMIT = 8 * 1024 * 1024;

export class VantorelError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly retryAfter?: number,
  ) {
    super(message || `${code} (${status})`);
    this.name = 'VantorelError';
  }
}

export interface TokenRecord {
  token: string;
  expiresAt: string;
}

export interface BrowseOptions {
  device?: string;
  type?: string;
  genre?: string;
  tag?: string;
  nature?: string;
  creator?: string;
  sort?: string;
  limit?: number;
}

export interface Upload {
  bytes: Uint8Array;
  filename: string;
  contentType: string;
  meta: unknown;
}

export interface ClientConfig {
  baseUrl: string;
  net: Net;
  /** The token held now, sent with every GET. */
  token: () => string | null;
  appId?: string;
  scheme?: string;
  /** The clock of the time-out and the progress deadline (tests move their own). */
  timers?: Timers;
}

/** A reply whose body is read whole, under a cap and the progress deadline. */
export interface ClientReply extends NetReply {
  body(limit?: number): Promise<Uint8Array>;
}

export const BROWSE_KEYS = [
  'device',
  'type',
  'genre',
  'tag',
  'nature',
  'creator',
  'sort',
  'limit',
] as const satisfies readonly (keyof BrowseOptions)[];

const UNAUTHORIZED = () => new VantorelError(401, 'unauthorized', 'Sign in required.');

async function readJson(reply: ClientReply): Promise<unknown> {
  const text = new TextDecoder().decode(await reply.body(JSON_LIMIT));
  return JSON.parse(text) as unknown;
}

const timedOut = () => new VantorelError(0, 'timeout', TIMEOUT_MESSAGE);

/** The error of a reply with a failure status. */
export async function errorOf(reply: ClientReply): Promise<VantorelError> {
  let body: Record<string, unknown> = {};
  try {
    const v = await readJson(reply);
    if (v && typeof v === 'object' && !Array.isArray(v)) body = v as Record<string, unknown>;
  } catch {
    // Not JSON: the status alone speaks.
  }
  const code = typeof body.error === 'string' ? body.error : 'http_error';
  const message = typeof body.message === 'string' ? body.message : '';
  const header = Number(reply.headers['retry-after']);
  const retryAfter =
    Number.isFinite(header) && header > 0
      ? header
      : typeof body.retryAfter === 'number' && Number.isFinite(body.retryAfter)
        ? body.retryAfter
        : undefined;
  return new VantorelError(reply.status, code, message, retryAfter);
}

const ok = (status: number) => status >= 200 && status < 300;

export function createVantorelClient(config: ClientConfig) {
  const origin = config.baseUrl.replace(/\/+$/, '');
  const api = `${origin}/api/v1`;
  const appId = config.appId ?? 'kestrin';
  const scheme = config.scheme ?? 'kestrin';

  const timers = config.timers ?? pageTimers;

  /**
   * The request raced against the time-out, which covers connecting and the reply's head; the
   * body is read after, under the progress deadline instead, so a slow download that keeps
   * coming is not cut off while a stalled one is.
   */
  async function timed(
    method: 'GET' | 'POST',
    url: string,
    headers: Record<string, string>,
    body?: Uint8Array,
    { timeout = true, maxBody = JSON_LIMIT }: { timeout?: boolean; maxBody?: number } = {},
  ): Promise<ClientReply> {
    const abort = new AbortController();
    const request = config.net({ method, url, headers, body, maxBody }, abort.signal);
    let reply: NetReply;
    if (!timeout) {
      reply = await request;
    } else {
      let timer: unknown;
      const expired = new Promise<never>((_, reject) => {
        timer = timers.set(() => {
          abort.abort();
          reject(timedOut());
        }, TIMEOUT_MS);
      });
      try {
        reply = await Promise.race([request, expired]);
      } finally {
        timers.clear(timer);
      }
    }
    const progress = { ms: PROGRESS_TIMEOUT_MS, timers, expired: timedOut };
    return { ...reply, body: (limit) => readPieces(reply, limit, progress) };
  }

  function getHeaders(): Record<string, string> {
    const token = config.token();
    return {
      accept: 'application/json',
      ...(token ? { authorization: `Bearer ${token}` } : {}),
    };
  }

  async function getJson(path: string): Promise<unknown> {
    const reply = await timed('GET', `${api}${path}`, getHeaders());
    if (!ok(reply.status)) throw await errorOf(reply);
    return readJson(reply);
  }

  async function results(path: string): Promise<unknown[]> {
    const v = (await getJson(path)) as { results?: unknown } | null;
    return Array.isArray(v?.results) ? v.results : [];
  }

  async function postAuth(path: string, token: string | null, body?: unknown) {
    const headers: Record<string, string> = {};
    if (token) headers.authorization = `Bearer ${token}`;
    if (body !== undefined) headers['content-type'] = 'application/json';
    return timed(
      'POST',
      `${api}${path}`,
      headers,
      body === undefined ? undefined : new TextEncoder().encode(JSON.stringify(body)),
    );
  }

  async function upload(path: string, u: Upload): Promise<Record<string, unknown>> {
    const token = config.token();
    if (!token) throw UNAUTHORIZED();
    const reply = await timed(
      'POST',
      `${api}${path}`,
      {
        authorization: `Bearer ${token}`,
        'content-type': 'application/octet-stream',
        'x-vt-filename': u.filename,
        'x-vt-content-type': u.contentType,
        'x-vt-meta': encodeURIComponent(JSON.stringify(u.meta)),
      },
      u.bytes,
      { timeout: false },
    );
    if (!ok(reply.status)) throw await errorOf(reply);
    const v = await readJson(reply).catch(() => null);
    return v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  }

  return {
    apiBase: api,
    webOrigin: origin,
    browse(options: BrowseOptions = {}): Promise<unknown[]> {
      const q = new URLSearchParams();
      for (const k of BROWSE_KEYS) {
        const v = options[k];
        if (v !== undefined && v !== '') q.append(k, String(v));
      }
      const s = q.toString();
      return results(`/items${s ? `?${s}` : ''}`);
    },
    search: (query: string) => results(`/search?q=${encodeURIComponent(query)}`),
    item: (slug: string) => getJson(`/items/${encodeURIComponent(slug)}`),
    me(): Promise<unknown> {
      if (!config.token()) return Promise.reject(UNAUTHORIZED());
      return getJson('/me');
    },
    async taxonomy() {
      const v = (await getJson('/taxonomy')) as Record<string, unknown> | null;
      const list = (x: unknown) =>
        (Array.isArray(x) ? x : []).filter(
          (e): e is { id: string; name: string } =>
            !!e && typeof e === 'object' && typeof (e as { name?: unknown }).name === 'string',
        );
      return { types: list(v?.types), licences: list(v?.licences), genres: list(v?.genres) };
    },
    async publish(u: Upload): Promise<{ slug: string; held: boolean }> {
      const v = await upload('/items', u);
      if (typeof v.slug !== 'string' || !v.slug)
        throw new VantorelError(200, 'bad_response', 'Publish succeeded but returned no slug.');
      return { slug: v.slug, held: v.held === true };
    },
    async publishProject(u: Upload): Promise<{ id: string; slug: string }> {
      const v = await upload('/projects', { ...u, contentType: 'application/zip' });
      if (typeof v.id !== 'string' || typeof v.slug !== 'string' || !v.slug)
        throw new VantorelError(
          200,
          'bad_response',
          'Project publish succeeded but returned no id or slug.',
        );
      return { id: v.id, slug: v.slug };
    },
    downloadUrl: (id: string) => `${api}/items/${encodeURIComponent(id)}/download`,
    coverUrl: (id: string) => `${api}/items/${encodeURIComponent(id)}/cover`,
    previewUrl: (id: string) => `${api}/items/${encodeURIComponent(id)}/preview`,
    webUrl: (slug: string) => `${origin}/i/${slug}`,
    projectWebUrl: (slug: string) => `${origin}/projects/${slug}`,
    signInUrl(key: ProofKey, scopes: string[]): string {
      const q = new URLSearchParams({
        app: appId,
        challenge: key.challenge,
        state: key.state,
        scope: scopes.join(' '),
        redirect: `${scheme}://auth`,
      });
      return `${origin}/app-auth?${q.toString()}`;
    },
    /** The code exchange: the reply as it came (the session reads it). */
    exchangeCode: (code: string, codeVerifier: string) =>
      postAuth('/auth/app/token', null, { code, codeVerifier }),
    /** A new record, or null when none was issued. */
    async refresh(token: string): Promise<TokenRecord | null> {
      const reply = await postAuth('/auth/app/refresh', token);
      if (!ok(reply.status)) {
        reply.cancel();
        return null;
      }
      return tokenRecordOf(await readJson(reply).catch(() => null));
    },
    async revoke(token: string): Promise<void> {
      // The reply is ignored, its body too.
      await postAuth('/auth/app/revoke', token).then(
        (reply) => reply.cancel(),
        () => {},
      );
    },
    /** A GET without authorization whose body the caller reads under its own cap. */
    fetchWithoutAuth: (url: string, maxBody: number) =>
      timed('GET', url, {}, undefined, { maxBody }),
    readJson,
  };
}

export type VantorelClient = ReturnType<typeof createVantorelClient>;

export function tokenRecordOf(v: unknown): TokenRecord | null {
  if (!v || typeof v !== 'object') return null;
  const { token, expiresAt } = v as Record<string, unknown>;
  return typeof token === 'string' && typeof expiresAt === 'string' ? { token, expiresAt } : null;
}
