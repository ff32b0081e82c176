// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  activeDestination,
  effectivePins,
  parsePins,
  railItems,
  resolveHome,
  tabsThatFit,
  toolAvailability,
  toolDestinations,
  type ToolContext,
  type ToolPath,
} from './tools';

const desktop: ToolContext = {
  platform: 'linux',
  nativeShell: true,
  betaMode: false,
  stemsAvailable: null,
};
const web: ToolContext = { ...desktop, platform: 'web', nativeShell: false };
const phone: ToolContext = { ...desktop, platform: 'ios' };

describe('tool availability', () => {
  it.each([
    ['/ep-2350', desktop, 'hidden'],
    ['/usb-recorder', { ...desktop, betaMode: true }, 'hidden'],
    ['/vantorel-network', desktop, 'hidden'],
    ['/vantorel-network', { ...desktop, betaMode: true }, 'visible'],
    ['/vantorel-network', { ...web, betaMode: true }, 'visible'],
    ['/stem-splitter', desktop, 'visible'],
    ['/stem-splitter', { ...desktop, stemsAvailable: false }, 'hidden'],
    ['/stem-splitter', web, 'hidden'],
    ['/stem-splitter', phone, 'hidden'],
    ['/stem-splitter', { ...phone, stemsAvailable: true }, 'visible'],
    ['/recycle-bin', web, 'visible'],
    ['/recycle-bin', desktop, 'visible'],
    ['/auto-sampler', phone, 'hidden'],
    ['/batch-processor', web, 'visible'],
  ] as [ToolPath, ToolContext, string][])('%s', (path, ctx, expected) => {
    expect(toolAvailability(path, ctx)).toBe(expected);
  });

  it('marks beta tools only in Beta Tester Mode and counts the bin', () => {
    const on = toolDestinations({ ...desktop, betaMode: true }, 3);
    expect(on.find((d) => d.id === '/vantorel-network')).toMatchObject({
      section: 'App',
      statusLabel: 'Beta',
    });
    expect(on.find((d) => d.id === '/recycle-bin')).toMatchObject({ placement: 'foot', count: 3 });
    expect(
      toolDestinations(desktop).find((d) => d.id === '/stem-splitter')?.statusLabel,
    ).toBeNull();
  });
});

describe('the Recycle Bin outside the native shell', () => {
  it('opens its page but is neither offered in the navigation nor restored as the last tool', () => {
    expect(toolDestinations(web).some((d) => d.id === '/recycle-bin')).toBe(false);
    expect(toolDestinations(desktop).some((d) => d.id === '/recycle-bin')).toBe(true);
    expect(resolveHome('/recycle-bin', web)).toBe('/device-info');
  });
});

describe('home route', () => {
  it.each([
    [null, '/device-info'],
    ['/settings', '/device-info'],
    ['/nowhere', '/device-info'],
    ['/recycle-bin', '/recycle-bin'],
    ['/ep-2350', '/device-info'],
    ['/file-manager', '/file-manager'],
  ])('last tool %s opens %s', (last, path) => {
    expect(resolveHome(last, desktop)).toBe(path);
  });
});

describe('pins and rail', () => {
  const dest = toolDestinations(desktop);
  it('fills four pins from the stored ones, the defaults, then the rest', () => {
    expect(effectivePins([], dest)).toEqual([
      '/device-info',
      '/sample-editor',
      '/file-manager',
      '/project-library',
    ]);
    expect(effectivePins(['/insights', '/ep-2350', '/insights'], dest)).toEqual([
      '/insights',
      '/device-info',
      '/sample-editor',
      '/file-manager',
    ]);
    expect(parsePins('["/a"]')).toEqual(['/a']);
    expect(parsePins('{"version":1,"pinnedIds":["/b"]}')).toEqual(['/b']);
    expect(parsePins('{bad')).toEqual([]);
  });

  it('shows six items and "All" when more than seven tools are outside the foot', () => {
    const r = railItems(effectivePins(['/insights'], dest), dest);
    expect(r.overflow).toBe(true);
    expect(r.items).toEqual([
      '/insights',
      '/device-info',
      '/sample-editor',
      '/file-manager',
      '/project-library',
      '/stem-splitter',
    ]);
  });

  it('takes the longest matching destination', () => {
    expect(activeDestination('/settings', ['/settings', '/set'])).toBe('/settings');
    expect(activeDestination('/project-library/x', ['/project-library', '/project'])).toBe(
      '/project-library',
    );
    expect(activeDestination('/project-libraryx', ['/project-library'])).toBeNull();
  });
});

describe('tab bar', () => {
  const labels: Record<string, string> = {
    '/device-info': 'Device',
    '/sample-editor': 'Editor',
    '/file-manager': 'Files',
    '/project-library': 'Projects',
    '/insights': 'Insights',
    '/project-sets': 'Project Sets',
  };
  // 7 px a letter: "Projects" needs 56 px, "Tools" 35 px.
  const width = (word: string) => word.length * 7;
  const fit = (pins: ToolPath[], inner: number) =>
    tabsThatFit(pins, (p) => labels[p], inner, width);
  const defaults: ToolPath[] = [
    '/device-info',
    '/sample-editor',
    '/file-manager',
    '/project-library',
  ];

  it.each([
    ['all four pins and "All Tools" when they fit', defaults, 600, defaults],
    ['the four at the narrowest width that fits them', defaults, 345, defaults],
    ['three, keeping the first of the tab priority', defaults, 340, defaults.slice(1)],
    ['one, the first of the tab priority', defaults, 150, ['/sample-editor']],
    ['never fewer than one', defaults, 60, ['/sample-editor']],
    ['unmeasured: every pin', defaults, 0, defaults],
    [
      'a pin outside the priority goes first',
      ['/insights', '/file-manager', '/device-info', '/project-library'],
      340,
      ['/file-manager', '/device-info', '/project-library'],
    ],
    [
      'each word of a label must fit, not the whole label',
      ['/project-sets', '/sample-editor'],
      219,
      ['/project-sets', '/sample-editor'],
    ],
  ] as [string, ToolPath[], number, ToolPath[]][])('%s', (_, pins, inner, shown) => {
    expect(fit(pins, inner)).toEqual(shown);
  });
});
