// Links arriving at start, while running and from a second launch, each handled once per page.
import { isNativeShell, listen } from '../platform/bridge';
import { NEW_INSTANCE_EVENT } from '../platform/native';
import { LINK_SCHEME, parseDeepLink, type DeepLink } from './deepLinks';
import type { SignInSession } from './session';

export type LinkDecision = boolean | { handled: boolean } | void;

export interface LinkCallbacks {
  onLink(link: Extract<DeepLink, { kind: 'item' | 'import' }>): LinkDecision;
  onEvent(name: string, properties?: Record<string, unknown>): void;
}

export interface LinkSources {
  nativeShell(): boolean;
  /** The deep-link module: loaded on demand, any failure ignored. */
  loadModule(): Promise<{
    getCurrent(): Promise<string[] | null>;
    onOpenUrl(handler: (urls: string[]) => void): Promise<unknown>;
  }>;
  onNewInstance(handler: (payload: unknown) => void): Promise<unknown>;
}

const defaultSources: LinkSources = {
  nativeShell: isNativeShell,
  loadModule: () => import('./deepLinkModule'),
  onNewInstance: (h) => listen(NEW_INSTANCE_EVENT, h),
};

const declined = (d: LinkDecision) =>
  d === false || (typeof d === 'object' && d !== null && d.handled === false);

export interface LinkHandler {
  enable(callbacks: LinkCallbacks): Promise<void>;
  handle(text: string): Promise<void>;
}

/** One handler per session for the life of the page; enabling it again replaces its callbacks. */
export function createLinkHandler(
  session: SignInSession,
  sources: LinkSources = defaultSources,
): LinkHandler {
  let callbacks: LinkCallbacks | null = null;
  let started: Promise<void> | null = null;
  const seen = new Set<string>();

  async function handle(text: string): Promise<void> {
    if (typeof text !== 'string' || seen.has(text)) return;
    seen.add(text);
    const link = parseDeepLink(text);
    if (link.kind === 'auth') {
      try {
        const r = await session.completeSignIn(link.code, link.state);
        if (r === 'applied') callbacks?.onEvent('vantorel_signin_success');
      } catch {
        callbacks?.onEvent('vantorel_signin_fail');
      }
      return;
    }
    if (link.kind === 'unknown') return;
    const decision = callbacks?.onLink(link);
    if (!callbacks || declined(decision)) {
      seen.delete(text);
      return;
    }
    callbacks.onEvent('vantorel_deeplink_open', { kind: link.kind });
  }

  async function start() {
    await session.initAuth().catch(() => {});
    if (!sources.nativeShell()) return;
    try {
      const mod = await sources.loadModule();
      await mod.onOpenUrl((urls) => {
        if (Array.isArray(urls)) for (const u of urls) void handle(u);
      });
      const current = await mod.getCurrent();
      if (Array.isArray(current)) for (const u of current) await handle(u);
    } catch {
      // Links then arrive only through a second launch.
    }
    await sources
      .onNewInstance((payload) => {
        const args = (payload as { args?: unknown } | null)?.args;
        if (!Array.isArray(args)) return;
        for (const a of args)
          if (typeof a === 'string' && a.startsWith(`${LINK_SCHEME}://`)) void handle(a);
      })
      .catch(() => {});
  }

  return {
    enable(cb) {
      callbacks = cb;
      started ??= start();
      return started;
    },
    handle,
  };
}
