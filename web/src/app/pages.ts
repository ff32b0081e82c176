// The page of each tool route, loaded on demand.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { ToolPath } from '../shell/tools';

type Page = LazyExoticComponent<ComponentType<{ path: string }>>;

/**
 * A page whose code could not be fetched (a network hiccup, a host that dropped the request).
 * The deferred import keeps that failure for good, and the browser may keep the failed module
 * too, so only loading the document again fetches it anew.
 */
export class ChunkLoadError extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause));
    this.name = 'ChunkLoadError';
  }
}

export function loadablePage(
  load: () => Promise<{ default: ComponentType<{ path: string }> }>,
): Page {
  return lazy(() =>
    load().catch((e: unknown) => {
      throw new ChunkLoadError(e);
    }),
  );
}

const placeholder = loadablePage(() => import('../pages/placeholder/ToolPlaceholder'));
const settings = loadablePage(() => import('../pages/settings/SettingsPage'));
const recycleBin = loadablePage(() => import('../pages/recycle-bin/RecycleBinPage'));
// Hidden by the feature set: registered so a feature set that shows it finds the page.
const usbRecorder = loadablePage(() => import('../pages/usb-recorder/UsbRecorderPage'));

export const PAGES: Partial<Record<ToolPath, Page>> = {
  '/settings': settings,
  '/recycle-bin': recycleBin,
  '/usb-recorder': usbRecorder,
};

export function pageFor(path: ToolPath): Page {
  return PAGES[path] ?? placeholder;
}
