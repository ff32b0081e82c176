// Outside addresses the interface opens, and how it opens them.
import { isNativeShell } from './bridge';
import { openUrl } from './native';

export const DOCS_URL = 'https://kestrin.app/docs';
export const VIDEOS_URL = 'https://kestrin.app/videos';
export const DISCORD_URL = 'https://discord.gg/kestrin';
export const PRIVACY_URL = 'https://kestrin.app/privacy';
export const TERMS_URL = 'https://kestrin.app/terms';
export const LICENCE_URL = 'https://kestrin.app/licence';
export const LEGAL_URL = 'https://kestrin.app/legal';
export const ACCESSIBILITY_URL = 'https://kestrin.app/accessibility';
/** The product site: the update service and the change feed live here. */
export const PRODUCT_SITE = 'https://kestrin.app';
export const CHANGELOG_PAGE_URL = 'https://kestrin.app/changelog';
export const MAKER_URL = 'https://vantorel.studio';
export const SUPPORT_EMAIL = 'support@kestrin.app';

/** Opens an address in the system browser (or mail app). */
export function openExternal(url: string): Promise<void> {
  if (isNativeShell()) return openUrl(url).then(() => undefined);
  // With "noopener" the browser answers null even when the window opened, so every open would
  // read as blocked; the new window is cut off from this page by hand instead.
  const w = window.open(url, '_blank');
  if (w) {
    try {
      w.opener = null;
    } catch {
      // A window that refuses it has already left this origin.
    }
    return Promise.resolve();
  }
  return url.startsWith('mailto:') ? Promise.resolve() : Promise.reject(new Error('blocked'));
}
