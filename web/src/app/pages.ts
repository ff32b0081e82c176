// The page of each tool route, loaded on demand.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { ToolPath } from '../shell/tools';

type Page = LazyExoticComponent<ComponentType<{ path: string }>>;

const placeholder: Page = lazy(() => import('../pages/placeholder/ToolPlaceholder'));
const settings: Page = lazy(() => import('../pages/settings/SettingsPage'));

export const PAGES: Partial<Record<ToolPath, Page>> = {
  '/settings': settings,
};

export function pageFor(path: ToolPath): Page {
  return PAGES[path] ?? placeholder;
}
