// The tool routes, their navigation sections and the rules that show, hide or disable them.
export type ToolPath =
  | '/device-info'
  | '/sample-editor'
  | '/stem-splitter'
  | '/usb-recorder'
  | '/batch-processor'
  | '/auto-sampler'
  | '/file-manager'
  | '/ep-2350'
  | '/project-library'
  | '/project-sets'
  | '/sample-packs'
  | '/project-viewer'
  | '/insights'
  | '/vantorel-network'
  | '/backup-restore'
  | '/settings'
  | '/recycle-bin';

export interface ToolRoute {
  path: ToolPath;
  title: string;
  shortLabel: string;
  group: 'Device' | 'Create' | 'Library' | 'App' | 'foot';
}

/** In order: the order of the navigation and of the keyboard digits; the first is home. */
export const TOOL_ROUTES: ToolRoute[] = [
  { path: '/device-info', title: 'Device Info', shortLabel: 'Device', group: 'Device' },
  { path: '/sample-editor', title: 'Sample Editor', shortLabel: 'Editor', group: 'Create' },
  { path: '/stem-splitter', title: 'Stem Splitter', shortLabel: 'Stems', group: 'Create' },
  { path: '/usb-recorder', title: 'USB Recorder', shortLabel: 'Recorder', group: 'Create' },
  { path: '/batch-processor', title: 'Batch Processor', shortLabel: 'Batch', group: 'Create' },
  { path: '/auto-sampler', title: 'Auto-Sampler', shortLabel: 'Sampler', group: 'Create' },
  { path: '/file-manager', title: 'File Manager', shortLabel: 'Files', group: 'Device' },
  { path: '/ep-2350', title: 'EP-2350 Mic', shortLabel: 'EP-2350', group: 'Device' },
  { path: '/project-library', title: 'Project Library', shortLabel: 'Projects', group: 'Library' },
  { path: '/project-sets', title: 'Project Sets', shortLabel: 'Project Sets', group: 'Library' },
  { path: '/sample-packs', title: 'Sample Packs', shortLabel: 'Packs', group: 'Library' },
  { path: '/project-viewer', title: 'Project Viewer', shortLabel: 'Viewer', group: 'Library' },
  { path: '/insights', title: 'Insights', shortLabel: 'Insights', group: 'App' },
  { path: '/vantorel-network', title: 'Vantorel Network', shortLabel: 'Network', group: 'App' },
  { path: '/backup-restore', title: 'Backup & Restore', shortLabel: 'Backup', group: 'Device' },
  { path: '/settings', title: 'Settings', shortLabel: 'Settings', group: 'foot' },
  { path: '/recycle-bin', title: 'Recycle Bin', shortLabel: 'Bin', group: 'foot' },
];

export const HOME_PATH: ToolPath = TOOL_ROUTES[0].path;

export const SECTIONS: { name: string; paths: ToolPath[] }[] = [
  { name: 'Device', paths: ['/device-info', '/file-manager', '/ep-2350', '/backup-restore'] },
  {
    name: 'Create',
    paths: [
      '/sample-editor',
      '/stem-splitter',
      '/usb-recorder',
      '/auto-sampler',
      '/batch-processor',
    ],
  },
  {
    name: 'Library',
    paths: ['/project-library', '/project-sets', '/sample-packs', '/project-viewer'],
  },
  { name: 'App', paths: ['/vantorel-network', '/insights', '/settings'] },
];

export const FOOT_PATHS: ToolPath[] = ['/settings', '/recycle-bin'];
const BETA_TOOLS: ToolPath[] = ['/vantorel-network', '/stem-splitter', '/usb-recorder'];
const HIDDEN_BY_FEATURE_SET: ToolPath[] = ['/vantorel-network', '/usb-recorder', '/ep-2350'];
const HIDDEN_ON_MOBILE: ToolPath[] = ['/auto-sampler', '/ep-2350', '/usb-recorder'];
const HIDDEN_OUTSIDE_SHELL: ToolPath[] = ['/stem-splitter', '/usb-recorder', '/ep-2350'];
const DISABLED: ToolPath[] = [];

export interface ToolContext {
  /** "ios", "android", "linux", "macos", "windows", "web" … */
  platform: string;
  nativeShell: boolean;
  betaMode: boolean;
  /** Whether the stem engine can separate; null while unknown or unreadable. */
  stemsAvailable: boolean | null;
}

export const isMobile = (platform: string) => platform === 'ios' || platform === 'android';

export type Availability = 'visible' | 'hidden' | 'disabled';

/** Whether a tool is reachable, in the order of the rules. */
export function toolAvailability(path: ToolPath, ctx: ToolContext): Availability {
  if (isMobile(ctx.platform) && HIDDEN_ON_MOBILE.includes(path)) return 'hidden';
  if (!ctx.nativeShell && HIDDEN_OUTSIDE_SHELL.includes(path)) return 'hidden';
  if (path === '/vantorel-network' && ctx.betaMode) return 'visible';
  if (HIDDEN_BY_FEATURE_SET.includes(path)) return 'hidden';
  if (DISABLED.includes(path)) return 'disabled';
  if (path === '/stem-splitter') {
    if (ctx.stemsAvailable === false) return 'hidden';
    if (isMobile(ctx.platform) && ctx.stemsAvailable !== true) return 'hidden';
  }
  return 'visible';
}

/**
 * Whether the navigation lists a reachable tool. Outside the native shell the Recycle Bin's page
 * still opens (it says the bin cannot be opened there) but is not offered; the Auto-Sampler is not
 * offered on phones.
 */
export function inNavigation(path: ToolPath, ctx: ToolContext): boolean {
  if (toolAvailability(path, ctx) === 'hidden') return false;
  if (path === '/recycle-bin' && !ctx.nativeShell) return false;
  if (path === '/auto-sampler' && isMobile(ctx.platform)) return false;
  return true;
}

/** Whether the route renders its page (else it redirects to the first route). */
export function routeOpens(path: ToolPath, ctx: ToolContext): boolean {
  return toolAvailability(path, ctx) === 'visible';
}

export function isToolPath(p: string): p is ToolPath {
  return TOOL_ROUTES.some((r) => r.path === p);
}

export function toolByPath(p: string): ToolRoute | undefined {
  return TOOL_ROUTES.find((r) => r.path === p);
}

export interface ToolDestination {
  id: ToolPath;
  label: string;
  shortLabel: string;
  section: string;
  disabled: boolean;
  statusLabel: 'Coming Soon' | 'Beta' | null;
  placement: 'foot' | 'main';
  count?: number;
}

export function sectionOf(path: ToolPath): string {
  return SECTIONS.find((s) => s.paths.includes(path))?.name ?? 'Other';
}

/** One destination per tool in the navigation, in table order. */
export function toolDestinations(ctx: ToolContext, binCount?: number): ToolDestination[] {
  const out: ToolDestination[] = [];
  for (const r of TOOL_ROUTES) {
    if (!inNavigation(r.path, ctx)) continue;
    const a = toolAvailability(r.path, ctx);
    out.push({
      id: r.path,
      label: r.title,
      shortLabel: r.shortLabel,
      section: sectionOf(r.path),
      disabled: a === 'disabled',
      statusLabel:
        a === 'disabled'
          ? 'Coming Soon'
          : ctx.betaMode && BETA_TOOLS.includes(r.path)
            ? 'Beta'
            : null,
      placement: FOOT_PATHS.includes(r.path) ? 'foot' : 'main',
      ...(r.path === '/recycle-bin' && binCount !== undefined ? { count: binCount } : {}),
    });
  }
  return out;
}

/** Where "/" goes: the stored last tool while the navigation offers it (never Settings), else home. */
export function resolveHome(lastTool: string | null, ctx: ToolContext): ToolPath {
  if (lastTool && lastTool !== '/settings' && isToolPath(lastTool) && inNavigation(lastTool, ctx))
    return lastTool;
  return HOME_PATH;
}

export const DEFAULT_PINS: ToolPath[] = [
  '/device-info',
  '/sample-editor',
  '/file-manager',
  '/project-library',
];
export const PIN_COUNT = 4;

/** Reads `kestrin_mobile_tool_pins`: {version 1, pinnedIds} or a bare array. */
export function parsePins(text: string | null): string[] {
  if (!text) return [];
  try {
    const v = JSON.parse(text) as unknown;
    const ids = Array.isArray(v) ? v : (v as { pinnedIds?: unknown })?.pinnedIds;
    return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export function serialisePins(ids: string[]): string {
  return JSON.stringify({ version: 1, pinnedIds: ids });
}

/** The stored pins still available, then the defaults, then the rest; four, no repeats. */
export function effectivePins(stored: string[], destinations: ToolDestination[]): ToolPath[] {
  const selectable = destinations.filter((d) => !d.disabled).map((d) => d.id);
  const out: ToolPath[] = [];
  for (const id of [...stored, ...DEFAULT_PINS, ...selectable]) {
    if (out.length >= PIN_COUNT) break;
    if (selectable.includes(id as ToolPath) && !out.includes(id as ToolPath))
      out.push(id as ToolPath);
  }
  return out;
}

/** The tabs kept first when the tab bar has no room for every pin. */
export const TAB_PRIORITY: ToolPath[] = [
  '/sample-editor',
  '/file-manager',
  '/project-library',
  '/device-info',
];
export const ALL_TOOLS_LABEL = 'All Tools';

/**
 * The pins the tab bar shows, in pin order: as many as fit (down to one), keeping the tools first
 * in the tab priority. A label fits when each of its words fits one tab's share of the bar's
 * inner width, less the tab's side padding and 1 px. An unmeasured bar (width 0) shows them all.
 */
export function tabsThatFit(
  pins: ToolPath[],
  label: (p: ToolPath) => string,
  innerWidth: number,
  wordWidth: (word: string) => number,
  sidePadding = 12,
): ToolPath[] {
  if (!(innerWidth > 0) || pins.length === 0) return pins;
  const rank = (p: ToolPath) => {
    const i = TAB_PRIORITY.indexOf(p);
    return i < 0 ? TAB_PRIORITY.length : i;
  };
  const ranked = [...pins].sort((a, b) => rank(a) - rank(b));
  const fits = (text: string, room: number) =>
    text.split(/\s+/).every((w) => w === '' || wordWidth(w) <= room);
  for (let n = pins.length; n > 1; n--) {
    const kept = ranked.slice(0, n);
    const room = innerWidth / (n + 1) - sidePadding - 1;
    if ([...kept.map(label), ALL_TOOLS_LABEL].every((l) => fits(l, room)))
      return pins.filter((p) => kept.includes(p));
  }
  return [ranked[0]];
}

/** The rail's items when more than 7 tools sit outside the foot: six, then "All". */
export function railItems(
  pins: ToolPath[],
  destinations: ToolDestination[],
): {
  items: ToolPath[];
  overflow: boolean;
} {
  const main = destinations.filter((d) => d.placement === 'main').map((d) => d.id);
  if (main.length <= 7) return { items: main, overflow: false };
  const out: ToolPath[] = [];
  for (const id of [...pins, ...DEFAULT_PINS, ...main]) {
    if (out.length >= 6) break;
    if (main.includes(id) && !out.includes(id)) out.push(id);
  }
  return { items: out, overflow: true };
}

/** The destination the current path belongs to: equal, or the longest prefix followed by "/". */
export function activeDestination(path: string, ids: string[]): string | null {
  let best: string | null = null;
  for (const id of ids) {
    if ((path === id || path.startsWith(`${id}/`)) && (!best || id.length > best.length)) best = id;
  }
  return best;
}

export const SHORTCUT_PATHS: Record<
  string,
  { path: ToolPath; when?: (ctx: ToolContext) => boolean }
> = {
  '1': { path: '/device-info' },
  '2': { path: '/sample-editor' },
  '3': {
    path: '/batch-processor',
    when: (c) => toolAvailability('/batch-processor', c) === 'visible',
  },
  '4': { path: '/auto-sampler', when: (c) => toolAvailability('/auto-sampler', c) !== 'hidden' },
  '5': { path: '/file-manager' },
  '6': { path: '/project-viewer', when: (c) => c.betaMode },
  '7': { path: '/project-library' },
  '8': { path: '/backup-restore' },
  '9': { path: '/settings' },
  ',': { path: '/settings' },
};
