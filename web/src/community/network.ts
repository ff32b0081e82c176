// The community service's network path: the native HTTP client inside the shell (its fetch scope
// lists the service), the page's own fetch outside. A reply's head answers the request; its body
// is read piece by piece, under the caller's cap, so a hostile reply cannot make the page (or the
// native side) hold more than the caller allows, and a stalled one can be given up on.
import { isNativeShell } from '../platform/bridge';
import { BodyTooLarge, NATIVE_BODY_CAP, nativeBody, type BodyPieces } from '../platform/http';
import { http } from '../platform/native';

export { BodyTooLarge } from '../platform/http';

export interface NetRequest {
  method: 'GET' | 'POST';
  url: string;
  headers: Record<string, string>;
  body?: Uint8Array;
  /** The most of the body the caller will take: a reply declaring or sending more is stopped. */
  maxBody?: number;
}

/** A reply's head, and its body piece by piece (`BodyTooLarge` past the request's cap). */
export interface NetReply extends BodyPieces {
  status: number;
  /** Names in lower case. */
  headers: Record<string, string>;
}

export type Net = (req: NetRequest, signal: AbortSignal) => Promise<NetReply>;

const aborted = () => new DOMException('The request was aborted', 'AbortError');

export const nativeNet: Net = async (req, signal) => {
  if (signal.aborted) throw aborted();
  const cap = req.maxBody ?? NATIVE_BODY_CAP;
  const rid = await http.fetch({
    method: req.method,
    url: req.url,
    headers: Object.entries(req.headers),
    data: req.body,
    maxBodyBytes: cap,
  });
  const cancel = () => void http.cancel(rid).catch(() => {});
  if (signal.aborted) {
    cancel();
    throw aborted();
  }
  signal.addEventListener('abort', cancel, { once: true });
  let reply: Awaited<ReturnType<typeof http.send>>;
  try {
    reply = await http.send(rid);
  } catch (e) {
    // A cancelled request fails as the page's fetch does, whatever the host called it.
    throw signal.aborted ? aborted() : e;
  } finally {
    signal.removeEventListener('abort', cancel);
  }
  const headers: Record<string, string> = {};
  for (const [k, v] of reply.headers) headers[k.toLowerCase()] = v;
  return { status: reply.status, headers, ...nativeBody(reply.rid, cap) };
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
  const reader = r.body?.getReader() ?? null;
  let size = 0;
  return {
    status: r.status,
    headers,
    async read() {
      if (!reader) return null;
      const { done, value } = await reader.read();
      if (done) return null;
      size += value.length;
      if (req.maxBody !== undefined && size > req.maxBody) {
        void reader.cancel().catch(() => {});
        throw new BodyTooLarge(req.maxBody);
      }
      return value;
    },
    cancel: () => void reader?.cancel().catch(() => {}),
  };
};

export const defaultNet: Net = (req, signal) =>
  isNativeShell() ? nativeNet(req, signal) : pageNet(req, signal);
