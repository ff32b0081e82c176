import { describe, expect, it } from 'vitest';
import {
  activeDestination,
  effectivePins,
  parsePins,
  railItems,
  resolveHome,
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
    ['/recycle-bin', web, 'hidden'],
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
