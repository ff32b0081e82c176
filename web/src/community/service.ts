// The page's one community client, sign-in session and link handler.
import { isAutomation } from '../platform/automation';
import { createVantorelClient, type VantorelClient } from './client';
import { createLinkHandler, type LinkHandler } from './linkHandler';
import { defaultNet, pageNet, type Net } from './network';
import { createSignInSession, type SignInSession } from './session';
import { defaultTokenStore, memoryTokenStore } from './tokenStore';

export const COMMUNITY_BASE_URL = 'https://network.vantorel.com';

declare global {
  interface Window {
    /** End-to-end tests only: a loopback stand-in of the community service. */
    __KESTRIN_TEST_COMMUNITY__?: string;
  }
}

export interface Community {
  client: VantorelClient;
  session: SignInSession;
  links: LinkHandler;
}

let current: Community | null = null;

function testService(): string | null {
  try {
    const v = isAutomation() ? window.__KESTRIN_TEST_COMMUNITY__ : undefined;
    // Only a loopback address: a test switch must never send the token elsewhere.
    return typeof v === 'string' && /^http:\/\/127\.0\.0\.1:\d+\/?$/.test(v) ? v : null;
  } catch {
    return null;
  }
}

export function buildCommunity(baseUrl: string, net: Net, store = defaultTokenStore()): Community {
  let session: SignInSession | null = null;
  const client = createVantorelClient({ baseUrl, net, token: () => session?.token() ?? null });
  session = createSignInSession({ client, store });
  return { client, session, links: createLinkHandler(session) };
}

export function community(): Community {
  if (!current) {
    const test = testService();
    current = test
      ? buildCommunity(test, pageNet, memoryTokenStore())
      : buildCommunity(COMMUNITY_BASE_URL, defaultNet);
  }
  return current;
}

/** Tests: a community of their own, or null to build the default again. */
export function setCommunity(c: Community | null): void {
  current = c;
}
