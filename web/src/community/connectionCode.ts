// A connection code pasted by hand when the browser could not hand the sign-in back to the app.
import { LINK_PART, LINK_SCHEME } from './deepLinks';

export const CODE_REFUSED = 'That does not look like a connection code. Copy it exactly as shown.';

export function parseConnectionCode(text: string): { code: string; state: string } | null {
  const t = text.trim();
  const parts = t.startsWith(`${LINK_SCHEME}:`) ? fromLink(t) : fromDotted(t);
  if (!parts) return null;
  const [code, state] = parts;
  return LINK_PART.test(code) && LINK_PART.test(state) ? { code, state } : null;
}

function fromLink(t: string): [string, string] | null {
  try {
    const url = new URL(t);
    if (url.protocol !== `${LINK_SCHEME}:` || url.host !== 'auth') return null;
    return [url.searchParams.get('code') ?? '', url.searchParams.get('state') ?? ''];
  } catch {
    return null;
  }
}

/** "<code>.<state>", split at the first ".". */
function fromDotted(t: string): [string, string] | null {
  const dot = t.indexOf('.');
  return dot < 0 ? null : [t.slice(0, dot), t.slice(dot + 1)];
}
