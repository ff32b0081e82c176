// Requests to the product's own services: through the native HTTP client inside the shell (its
// fetch scope decides which hosts may be reached), through the page's network layer outside.
import { isNativeShell } from './bridge';
import { BODY_OVER_CAP, http } from './native';

export interface HttpRequest {
  method?: 'GET' | 'POST';
  url: string;
  headers?: Record<string, string>;
  body?: Uint8Array | string;
  /** Gives up (and cancels the request) after this long. */
  timeoutMs?: number;
}

export interface HttpResponse {
  status: number;
  ok: boolean;
  headers: Record<string, string>;
  body: Uint8Array;
}

export class HttpTimeout extends Error {
  constructor(ms: number) {
    super(`The request took longer than ${ms} ms`);
    this.name = 'HttpTimeout';
  }
}

export function responseText(r: HttpResponse): string {
  return new TextDecoder().decode(r.body);
}

/** The body as JSON; throws when it is not. */
export function responseJson(r: HttpResponse): unknown {
  return JSON.parse(responseText(r));
}

export class BodyTooLarge extends Error {
  constructor(limit: number) {
    super(`The reply is larger than ${limit} bytes`);
    this.name = 'BodyTooLarge';
  }
}

/** A body as it arrives: the next piece (null once all of it has come), or giving up the rest. */
export interface BodyPieces {
  read(): Promise<Uint8Array | null>;
  cancel(): void;
}

/** A clock deadlines run on (the page's timers, or a test's). */
export interface Timers {
  set(fire: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const pageTimers: Timers = {
  set: (fire, ms) => setTimeout(fire, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** A body's progress deadline: no piece within `ms` gives the body up with `expired()`. */
export interface Progress {
  ms: number;
  timers: Timers;
  expired: () => Error;
}

/** The native client's reply body (`rid`), read piece by piece; held to `cap` natively. */
export function nativeBody(rid: number, cap: number): BodyPieces {
  let done = false;
  const release = () => {
    if (done) return;
    done = true;
    void http.cancelBody(rid).catch(() => {});
  };
  return {
    async read() {
      if (done) return null;
      let piece: Uint8Array;
      try {
        piece = await http.readBody(rid);
      } catch (e) {
        release();
        if (typeof e === 'string' && BODY_OVER_CAP.test(e)) throw new BodyTooLarge(cap);
        throw e;
      }
      if (piece.length > 0) return piece;
      release();
      return null;
    },
    cancel: release,
  };
}

/**
 * The whole body: `BodyTooLarge` past `limit` bytes, and, with `progress`, `expired()` when no
 * piece comes in time. The deadline starts again at every piece, so a slow body that keeps
 * coming is read to its end however long it takes. A failed read gives the rest up.
 */
export async function readPieces(
  body: BodyPieces,
  limit?: number,
  progress?: Progress,
): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  let size = 0;
  try {
    for (;;) {
      const piece = progress ? await withinDeadline(body, progress) : await body.read();
      if (piece === null) break;
      size += piece.length;
      if (limit !== undefined && size > limit) throw new BodyTooLarge(limit);
      parts.push(piece);
    }
  } catch (e) {
    body.cancel();
    throw e;
  }
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(size);
  parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
  return out;
}

function withinDeadline(body: BodyPieces, p: Progress): Promise<Uint8Array | null> {
  return new Promise((resolve, reject) => {
    const timer = p.timers.set(() => reject(p.expired()), p.ms);
    body.read().then(
      (piece) => {
        p.timers.clear(timer);
        resolve(piece);
      },
      (e: unknown) => {
        p.timers.clear(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

/** What the native side holds any reply to when the caller names no cap of its own. */
export const NATIVE_BODY_CAP = 64 * 1024 * 1024;

function bodyBytes(body: Uint8Array | string | undefined): Uint8Array | undefined {
  if (body === undefined) return undefined;
  return typeof body === 'string' ? new TextEncoder().encode(body) : body;
}

function withTimeout<T>(op: Promise<T>, ms: number | undefined, onTimeout: () => void): Promise<T> {
  if (!ms) return op;
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      onTimeout();
      reject(new HttpTimeout(ms));
    }, ms);
    op.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

async function nativeRequest(req: HttpRequest): Promise<HttpResponse> {
  let rid: number | null = null;
  let timedOut = false;
  const run = async () => {
    rid = await http.fetch({
      method: req.method ?? 'GET',
      url: req.url,
      headers: Object.entries(req.headers ?? {}),
      data: bodyBytes(req.body),
      maxBodyBytes: NATIVE_BODY_CAP,
    });
    // A request that was given up while it was being set up must not go out.
    if (timedOut) {
      void http.cancel(rid).catch(() => {});
      throw new HttpTimeout(req.timeoutMs ?? 0);
    }
    const reply = await http.send(rid);
    const body = await readPieces(nativeBody(reply.rid, NATIVE_BODY_CAP));
    const headers: Record<string, string> = {};
    for (const [k, v] of reply.headers) headers[k.toLowerCase()] = v;
    return {
      status: reply.status,
      ok: reply.status >= 200 && reply.status < 300,
      headers,
      body,
    };
  };
  return withTimeout(run(), req.timeoutMs, () => {
    timedOut = true;
    if (rid !== null) void http.cancel(rid).catch(() => {});
  });
}

async function pageRequest(req: HttpRequest): Promise<HttpResponse> {
  const abort = new AbortController();
  const run = async () => {
    const body = bodyBytes(req.body);
    const r = await fetch(req.url, {
      method: req.method ?? 'GET',
      headers: req.headers,
      body: body as BodyInit | undefined,
      signal: abort.signal,
      credentials: 'omit',
    });
    const headers: Record<string, string> = {};
    r.headers.forEach((v, k) => (headers[k.toLowerCase()] = v));
    return {
      status: r.status,
      ok: r.ok,
      headers,
      body: new Uint8Array(await r.arrayBuffer()),
    };
  };
  return withTimeout(run(), req.timeoutMs, () => abort.abort());
}

/** One request; rejects on network failure, scope refusal or time-out, never on a status. */
export function httpRequest(req: HttpRequest): Promise<HttpResponse> {
  return isNativeShell() ? nativeRequest(req) : pageRequest(req);
}
