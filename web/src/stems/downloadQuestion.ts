// Whether a phone or tablet asks before downloading a splitter pack: every time on mobile data,
// and on an unknown network until the user has confirmed once; never on Wi-Fi or a wired network,
// and never on the desktop.

export const DOWNLOAD_CONFIRMED_KEY = 'kestrin_stems_download_confirmed';

export type NetworkKind = 'wifi' | 'mobile' | 'unknown';

/** The web view's network information: Wi-Fi and Ethernet count as Wi-Fi, cellular, WiMAX or an
 * active data saver as mobile data, anything else as unknown. */
export function networkKind(connection?: { type?: unknown; saveData?: unknown }): NetworkKind {
  if (connection?.saveData === true) return 'mobile';
  const type = connection?.type;
  if (type === 'wifi' || type === 'ethernet') return 'wifi';
  if (type === 'cellular' || type === 'wimax') return 'mobile';
  return 'unknown';
}

/** The question's text, or null when the download starts at once. */
export function downloadQuestion(o: {
  mobilePlatform: boolean;
  network: NetworkKind;
  confirmedBefore: boolean;
  sizeText: string;
}): string | null {
  if (!o.mobilePlatform || o.network === 'wifi') return null;
  if (o.network === 'mobile')
    return `You're on mobile data. The splitter pack is ${o.sizeText}, so I'd connect to Wi-Fi first. It only downloads once.`;
  if (o.confirmedBefore) return null;
  return `The splitter pack is ${o.sizeText} and only downloads once. If you're on mobile data, I'd connect to Wi-Fi first.`;
}
