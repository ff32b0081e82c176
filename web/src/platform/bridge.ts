// The one way the interface reaches the native core: invoke a command, listen to events.
// The transport is chosen once: the desktop host's IPC scheme, the headless host's HTTP + event
// stream (end-to-end tests), or none (a plain browser, where the interface runs on its own).

export type CommandArgs = Record<string, unknown>;
export type CommandPayload = CommandArgs | Uint8Array | ArrayBuffer;
export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

export interface BridgeTransport {
  readonly kind: 'desktop' | 'headless' | 'none' | 'fake';
  /**
   * Resolves with the JSON value or the raw bytes (Uint8Array); rejects with the error value.
   * Bytes go as the raw body, with their named arguments (`args`) beside them.
   */
  invoke(command: string, payload?: CommandPayload, args?: CommandArgs): Promise<unknown>;
  /** Resolves once the subscription is live, so events emitted afterwards are not missed. */
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

export const NOT_IN_SHELL = 'not in the native shell';

/** What the desktop host injects into its own page before any script runs. */
export interface DesktopIpc {
  base: string;
  subscribe(event: string, handler: EventHandler): Unlisten;
}

declare global {
  interface Window {
    __KESTRIN_IPC__?: DesktopIpc;
  }
}

const HEADLESS_TOKEN_KEY = 'kestrin_headless_token';

export function isRawPayload(payload: unknown): payload is Uint8Array | ArrayBuffer {
  return payload instanceof Uint8Array || payload instanceof ArrayBuffer;
}

/** A raw body's arguments travel in the URL's query, as one JSON object. */
export function rawArgsQuery(args: CommandArgs | undefined): string {
  return args === undefined || Object.keys(args).length === 0
    ? ''
    : `?args=${encodeURIComponent(JSON.stringify(args))}`;
}

function encodeBody(
  payload: CommandPayload | undefined,
  args: CommandArgs | undefined,
): { body: BodyInit; type: string; query: string } {
  if (isRawPayload(payload)) {
    return {
      body: payload as BodyInit,
      type: 'application/octet-stream',
      query: rawArgsQuery(args),
    };
  }
  return { body: JSON.stringify(payload ?? {}), type: 'application/json', query: '' };
}

/** A call's answer: the JSON value or the raw bytes; a refusal throws its error value. */
export async function decodeAnswer(response: Response): Promise<unknown> {
  const type = response.headers.get('content-type') ?? '';
  if (response.status === 200) {
    if (type.startsWith('application/octet-stream')) {
      return new Uint8Array(await response.arrayBuffer());
    }
    const text = await response.text();
    return text === '' ? null : JSON.parse(text);
  }
  if (response.status === 400 && type.startsWith('application/json')) {
    throw JSON.parse(await response.text());
  }
  throw `the native bridge refused the call (HTTP ${response.status})`;
}

function postTransport(
  kind: 'desktop' | 'headless',
  url: (command: string) => string,
  headers: Record<string, string>,
  listen: BridgeTransport['listen'],
): BridgeTransport {
  return {
    kind,
    async invoke(command, payload, args) {
      const { body, type, query } = encodeBody(payload, args);
      let response: Response;
      try {
        response = await fetch(url(command) + query, {
          method: 'POST',
          body,
          headers: { ...headers, 'Content-Type': type },
          // The host never redirects a call. Without a redirect to replay, fetch keeps no second
          // copy of the body (Node's fetch clones it otherwise: a copy per raw call).
          redirect: 'error',
          window: null,
        });
      } catch (e) {
        throw `the native bridge could not be reached: ${String(e)}`;
      }
      return decodeAnswer(response);
    },
    listen,
  };
}

export function desktopTransport(ipc: DesktopIpc): BridgeTransport {
  return postTransport(
    'desktop',
    (command) => ipc.base + encodeURIComponent(command),
    {},
    async (event, handler) => ipc.subscribe(event, handler),
  );
}

export function headlessTransport(
  origin: string,
  token: string,
  makeEventSource: (url: string) => EventSource = (url) => new EventSource(url),
): BridgeTransport {
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;
  const stream = () => {
    if (!source) {
      source = makeEventSource(`${origin}/events?token=${encodeURIComponent(token)}`);
      const s = source;
      opened = new Promise((resolve) => {
        if (s.readyState === 1) resolve();
        else s.addEventListener('open', () => resolve(), { once: true });
      });
    }
    return { source, opened: opened! };
  };
  return postTransport(
    'headless',
    (command) => `${origin}/ipc/${encodeURIComponent(command)}`,
    { 'X-Kestrin-Token': token },
    async (event, handler) => {
      const { source: s, opened: ready } = stream();
      const listener = (e: MessageEvent) => handler(JSON.parse(e.data as string));
      s.addEventListener(event, listener as EventListener);
      await ready;
      return () => s.removeEventListener(event, listener as EventListener);
    },
  );
}

export const noTransport: BridgeTransport = {
  kind: 'none',
  invoke: () => Promise.reject(NOT_IN_SHELL),
  listen: async () => () => {},
};

function headlessToken(): string | null {
  try {
    const fromUrl = new URLSearchParams(window.location.search).get('token');
    if (fromUrl) {
      window.sessionStorage.setItem(HEADLESS_TOKEN_KEY, fromUrl);
      return fromUrl;
    }
    return window.sessionStorage.getItem(HEADLESS_TOKEN_KEY);
  } catch {
    return null;
  }
}

export function detectTransport(): BridgeTransport {
  if (typeof window === 'undefined') return noTransport;
  if (window.__KESTRIN_IPC__) return desktopTransport(window.__KESTRIN_IPC__);
  const token = headlessToken();
  if (token && window.location.protocol === 'http:') {
    return headlessTransport(window.location.origin, token);
  }
  return noTransport;
}

let active: BridgeTransport | null = null;

function transport(): BridgeTransport {
  active ??= detectTransport();
  return active;
}

/** Replaces the transport (tests); null goes back to detection. */
export function setBridgeTransport(t: BridgeTransport | null): void {
  active = t;
}

/** Which host the page runs in: the desktop window, the headless test host, or none. */
export function transportKind(): BridgeTransport['kind'] {
  return transport().kind;
}

export function isNativeShell(): boolean {
  return transport().kind !== 'none';
}

export function invoke<T = unknown>(
  command: string,
  payload?: CommandPayload,
  args?: CommandArgs,
): Promise<T> {
  return transport().invoke(command, payload, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return transport().listen(event, handler as EventHandler);
}
