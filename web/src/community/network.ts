// The community service's network path: the native HTTP client inside the shell (its fetch scope
// lists the service), the page's own fetch outside. Bodies are read only on request and under a
// cap, so a hostile reply cannot make the page hold more than the caller allows.
import { isNativeShell } from '../platform/bridge';
import { http } from '../platform/native';

export interface NetRequest {
  method: 'GET' | 'POST';
  url: string;
  headers: Record<string, string>;
  body?: Uint8Array;
}

export interface NetReply {
  status: number;
  /** Names in lower case. */
  headers: Record<string, string>;
  /** The whole body; throws `BodyTooLarge` past `limit` bytes. */
  body(limit?: number): Promise<Uint8Array>;
}

export type Net = (req: NetRequest, signal: AbortSignal) => Promise<NetReply>;

export class BodyTooLarge extends Error {
  constructor(limit: number) {
    super(`The reply is larger than ${limit} bytes`);
    this.name = 'BodyTooLarge';
  }
}

const aborted = () => new DOMException('The request was aborted', 'AbortError');

export const nativeNet: Net = async (req, signal) => {
  if (signal.aborted) throw aborted();
  const rid = await http.fetch({
    method: req.method,
    url: req.url,
    headers: Object.entries(req.headers),
    data: req.body,
  });
  const cancel = () => void http.cancel(rid).catch(() => {});
  if (signal.aborted) {
    cancel();
    throw aborted();
  }
  signal.addEventListener('abort', cancel, { once: true });
  const reply = await http.send(rid);
  const headers: Record<string, string> = {};
  for (const [k, v] of reply.headers) headers[k.toLowerCase()] = v;
  return {
    status: reply.status,
    headers,
    async body(limit) {
      const bytes = await http.readBody(reply.rid);
      if (limit !== undefined && bytes.length > limit) throw new BodyTooLarge(limit);
      return bytes;
    },
  };
};

export const pageNet: Net = async (req, signal) => {
  const r = await fetch(req.url, {
    method: req.method,
    headers: req.headers,
    body: req.body as BodyInit | undefined,
    signal,
    credentials: 'omit',
  });
  const headers: Record<string, string> = {};
  r.headers.forEach((v, k) => (headers[k.toLowerCase()] = v));
  return {
    status: r.status,
    headers,
    async body(limit) {
      if (!r.body) return new Uint8Array(await r.arrayBuffer());
      const reader = r.body.getReader();
      const parts: Uint8Array[] = [];
      let size = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        size += value.length;
        if (limit !== undefined && size > limit) {
          void reader.cancel().catch(() => {});
          throw new BodyTooLarge(limit);
        }
        parts.push(value);
      }
      const out = new Uint8Array(size);
      let at = 0;
      for (const p of parts) {
        out.set(p, at);
        at += p.length;
      }
      return out;
    },
  };
};

export const defaultNet: Net = (req, signal) =>
  isNativeShell() ? nativeNet(req, signal) : pageNet(req, signal);
