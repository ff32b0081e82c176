// The shell's deep-link plugin: the links this launch was opened with, and those that arrive later.
import { invoke, listen } from '../platform/bridge';

export async function getCurrent(): Promise<string[] | null> {
  const v = await invoke<unknown>('plugin:deep-link|get_current', {});
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : null;
}

export function onOpenUrl(handler: (urls: string[]) => void) {
  return listen<unknown>('deep-link://new-url', (payload) => {
    if (Array.isArray(payload)) handler(payload.filter((x): x is string => typeof x === 'string'));
  });
}
