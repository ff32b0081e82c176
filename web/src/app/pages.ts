// The page of each tool route, loaded on demand.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { ToolPath } from '../shell/tools';

type Page = LazyExoticComponent<ComponentType<{ path: string }>>;

const placeholder: Page = lazy(() => import('../pages/placeholder/ToolPlaceholder'));
const settings: Page = lazy(() => import('../pages/settings/SettingsPage'));
const recycleBin: Page = lazy(() => import('../pages/recycle-bin/RecycleBinPage'));

export const PAGES: Partial<Record<ToolPath, Page>> = {
  '/settings': settings,
  '/recycle-bin': recycleBin,
};

export function pageFor(path: ToolPath): Page {
  return PAGES[path] ?? placeholder;
}
