// Requests to the product's own services: through the native HTTP client inside the shell (its
// fetch scope decides which hosts may be reached), through the page's network layer outside.
import { isNativeShell } from './bridge';
import { http } from './native';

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
    });
    // A request that was given up while it was being set up must not go out.
    if (timedOut) {
      void http.cancel(rid).catch(() => {});
      throw new HttpTimeout(req.timeoutMs ?? 0);
    }
    const reply = await http.send(rid);
    const body = await http.readBody(reply.rid);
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
