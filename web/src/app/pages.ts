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
const sampleEditor = loadablePage(() => import('../pages/sample-editor/SampleEditorPage'));
// Hidden by the feature set in this build; registered so the route has its page when shown.
const ep2350 = loadablePage(() => import('../pages/ep2350/Ep2350Page'));
const usbRecorder = loadablePage(() => import('../pages/usb-recorder/UsbRecorderPage'));
const autoSampler = loadablePage(() => import('../pages/auto-sampler/AutoSamplerPage'));
const backupRestore = loadablePage(() => import('../pages/backup-restore/BackupRestorePage'));
const deviceInfo = loadablePage(() => import('../pages/device-info/DeviceInfoPage'));
const vantorelNetwork = loadablePage(() => import('../pages/vantorel-network/VantorelNetworkPage'));
const fileManager = loadablePage(() => import('../pages/file-manager/FileManagerPage'));
const insights = loadablePage(() => import('../pages/insights/InsightsPage'));
const samplePacks = loadablePage(() => import('../pages/sample-packs/SamplePacksPage'));
const batchProcessor = loadablePage(() => import('../pages/batch-processor/BatchProcessorPage'));
const projectLibraryPage = loadablePage(
  () => import('../pages/project-library/ProjectLibraryPage'),
);
const projectSets = loadablePage(() => import('../pages/project-sets/ProjectSetsPage'));
const stemSplitter = loadablePage(() => import('../pages/stem-splitter/StemSplitterPage'));
const projectViewer = loadablePage(() => import('../pages/project-viewer/ProjectViewerPage'));

export const PAGES: Partial<Record<ToolPath, Page>> = {
  '/settings': settings,
  '/recycle-bin': recycleBin,
  '/ep-2350': ep2350,
  '/sample-editor': sampleEditor,
  '/usb-recorder': usbRecorder,
  '/auto-sampler': autoSampler,
  '/backup-restore': backupRestore,
  '/device-info': deviceInfo,
  '/vantorel-network': vantorelNetwork,
  '/file-manager': fileManager,
  '/insights': insights,
  '/sample-packs': samplePacks,
  '/batch-processor': batchProcessor,
  '/project-library': projectLibraryPage,
  '/project-sets': projectSets,
  '/stem-splitter': stemSplitter,
  '/project-viewer': projectViewer,
};

export function pageFor(path: ToolPath): Page {
  return PAGES[path] ?? placeholder;
}
