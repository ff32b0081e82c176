// Local storage that cannot throw: a webview with storage disabled, a full quota or a private
// window makes every access fail, and a preference must never take a page down with it.

/** The stored text, or null when missing or unreadable. */
export function readLocal(key: string): string | null {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores the text; the failure as a value when storage refuses it. */
export function writeLocal(key: string, text: string): Error | undefined {
  try {
    globalThis.localStorage.setItem(key, text);
    return undefined;
  } catch (e) {
    return e instanceof Error ? e : new Error(String(e));
  }
}

/** Removes the key; storage that cannot be reached has nothing to remove. */
export function removeLocal(key: string): void {
  try {
    globalThis.localStorage.removeItem(key);
  } catch {
    // Nothing stored can be reached, so nothing stale remains to be read either.
  }
}

/** Every key stored now (none when storage cannot be reached). */
export function localKeys(): string[] {
  try {
    const s = globalThis.localStorage;
    const out: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null) out.push(k);
    }
    return out;
  } catch {
    return [];
  }
}
