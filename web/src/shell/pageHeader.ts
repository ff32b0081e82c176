// What a page asks the frame's header to show instead of its tool title (a Settings section).
import { useValue } from '../platform/useValue';
import { valueStore } from '../platform/valueStore';

export interface PageHeader {
  title: string;
  backLabel: string;
  onBack: () => void;
}

const header = valueStore<PageHeader | null>(null);

export function setPageHeader(h: PageHeader | null): void {
  header.set(h);
}

export function usePageHeader(): PageHeader | null {
  return useValue(header);
}
