// What a page asks the frame's header to show instead of its tool title (a Settings section).
import { useSyncExternalStore } from 'react';

export interface PageHeader {
  title: string;
  backLabel: string;
  onBack: () => void;
}

let header: PageHeader | null = null;
const listeners = new Set<() => void>();

export function setPageHeader(h: PageHeader | null): void {
  header = h;
  for (const l of listeners) l();
}

export function usePageHeader(): PageHeader | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => header,
  );
}
