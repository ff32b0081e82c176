// The interface frame, Settings and the diagnostic export through kestrin-headless.
import { strFromU8, unzipSync } from 'fflate';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { headlessSuite, watchNotices } from './fixtures';

const suite = headlessSuite({ openPage: false });

/** A fresh profile, with storage and test switches set before the page runs. */
async function open(
  hash = '',
  init: { storage?: Record<string, string>; throwRoute?: string; fakeClock?: boolean } = {},
): Promise<{ page: Page; context: BrowserContext }> {
  const context = await suite.browser.newContext({ acceptDownloads: true });
  // Installed before the page runs, so that what keeps `Date.now` from its start reads it too.
  if (init.fakeClock) await context.clock.install();
  await context.addInitScript((i) => {
    for (const [k, v] of Object.entries(i.storage ?? {})) window.localStorage.setItem(k, v);
    if (i.throwRoute)
      (window as unknown as Record<string, unknown>).__KESTRIN_TEST_THROW_ROUTE__ = i.throwRoute;
  }, init);
  const page = await context.newPage();
  await page.goto(suite.app.url + hash);
  await page.waitForSelector('[data-testid=header-title]');
  return { page, context };
}

const hashOf = (page: Page) => new URL(page.url()).hash;

describe('the assembled app', () => {
  it('plugs every seam of the frame, Settings and diagnostics into its service', async () => {
    const { page, context } = await open('#/settings');
    await page.getByRole('heading', { name: 'Settings' }).first().waitFor();
    const seams = await page.evaluate(() =>
      (
        window as unknown as {
          __kestrinShell: { seams(): { declared: string[]; unplugged: string[] } };
        }
      ).__kestrinShell.seams(),
    );
    expect([...seams.declared].sort()).toEqual([
      'afterIntroSlots',
      'checklistSources',
      'diagnosticSources',
      'frameSlots',
      'settingsServices',
      'startupSlots',
    ]);
    expect(seams.unplugged).toEqual([]);
    await context.close();
  });
});

describe('frame and navigation', () => {
  it('opens the first tool from "/"', async () => {
    const { page, context } = await open();
    await page.waitForFunction(() => window.location.hash === '#/device-info');
    expect(await page.textContent('[data-testid=header-title]')).toBe('Device Info');
    await context.close();
  });

  it('sends the hidden EP-2350 page to the first tool', async () => {
    const { page, context } = await open('#/ep-2350');
    await page.waitForFunction(() => window.location.hash === '#/device-info');
    expect(hashOf(page)).toBe('#/device-info');
    await context.close();
  });

  it('opens the File Manager with mod+5 and Settings with mod+comma', async () => {
    const { page, context } = await open('#/device-info');
    await page.locator('main').click();
    await page.keyboard.press('Control+5');
    await page.waitForFunction(() => window.location.hash === '#/file-manager');
    expect(await page.textContent('[data-testid=header-title]')).toBe('File Manager');
    await page.keyboard.press('Control+Comma');
    await page.waitForFunction(() => window.location.hash.startsWith('#/settings'));
    await context.close();
  });

  it('shows the error screen for a page that throws, and recovers with another tool', async () => {
    const { page, context } = await open('#/project-viewer', { throwRoute: '/project-viewer' });
    await page.getByText('Something Went Wrong Here').waitFor();
    expect(await page.getByRole('button', { name: 'Try Again' }).isVisible()).toBe(true);
    await page.getByRole('button', { name: 'Open Another Tool' }).click();
    await page.waitForFunction(() => window.location.hash === '#/device-info');
    await context.close();
  });

  it('fetches a page whose code failed to load once again on Try Again', async () => {
    const context = await suite.browser.newContext();
    let refused = 0;
    await context.route(/\/assets\/SettingsPage-[\w-]+\.js$/, (route) => {
      if (refused++ === 0) return route.abort('connectionreset');
      return route.continue();
    });
    const page = await context.newPage();
    await page.goto(suite.app.url + '#/settings');
    await page.getByText('Something Went Wrong Here').waitFor();
    await page.getByRole('button', { name: 'Try Again' }).click();
    await page.getByTestId('preferences-section').waitFor();
    expect(refused).toBe(2);
    await context.close();
  });

  it('opens About from ?page=ABOUT and the Beta Tester Mode dialog on a quick triple click', async () => {
    const { page, context } = await open('#/settings?page=ABOUT', { fakeClock: true });
    await page.getByTestId('about-section').waitFor();
    const version = page.getByTestId('about-version');
    await version.waitFor();
    // The page's clock stands still while the clicks land: they are a quick triple click
    // however long a loaded machine takes between them.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    await version.click({ clickCount: 1 });
    await version.click({ clickCount: 1 });
    expect(await page.getByText('Turn On Beta Tester Mode?').count()).toBe(0);
    await version.click({ clickCount: 1 });
    await page.clock.resume();
    await page.getByText('Turn On Beta Tester Mode?').waitFor();
    expect(await page.getByRole('button', { name: 'Turn On' }).isDisabled()).toBe(true);
    await context.close();
  });

  it('gives the tab bar fewer tabs when their labels do not fit, keeping the Sample Editor', async () => {
    const { page, context } = await open('#/device-info');
    const tabs = () =>
      page.$$eval('nav[aria-label=Tools] [data-nav-id]', (els) =>
        els.map((e) => e.getAttribute('data-nav-id')),
      );
    await page.setViewportSize({ width: 590, height: 800 });
    await page.waitForFunction(
      () => document.querySelectorAll('nav[aria-label=Tools] [data-nav-id]').length === 4,
    );
    expect(await tabs()).toEqual([
      '/device-info',
      '/sample-editor',
      '/file-manager',
      '/project-library',
    ]);
    await page.setViewportSize({ width: 180, height: 800 });
    await page.waitForFunction(
      () => document.querySelectorAll('nav[aria-label=Tools] [data-nav-id]').length < 4,
    );
    expect(await tabs()).toContain('/sample-editor');
    expect(
      await page.evaluate(() =>
        document.documentElement.style.getPropertyValue('--vtl-tab-bar-height'),
      ),
    ).toBe('64px');
    await context.close();
  });

  it('lists the open-source packages of the interface and of the native core in About', async () => {
    const { page, context } = await open('#/settings?page=about');
    await page.getByRole('button', { name: 'Open Source Licences' }).click();
    await page.getByText(/^All \(\d+\)$/).waitFor();
    await page.getByPlaceholder('Search packages or licence').fill('fflate');
    await page.getByText('fflate', { exact: true }).click();
    await page.getByText(/Permission is hereby granted/).waitFor();
    expect(await page.getByText('Could not load the licence list. Please try again.').count()).toBe(
      0,
    );
    // The native core's packages come from the Debian packages the program links.
    const engine = page.getByText(/^Engine \((\d+)\)$/);
    expect(Number(/\d+/.exec((await engine.textContent()) ?? '')![0])).toBeGreaterThan(10);
    await engine.click();
    await page.getByPlaceholder('Search packages or licence').fill('openssl');
    await page.getByText('openssl', { exact: true }).click();
    await page
      .getByText(/Apache License|Apache-2\.0/)
      .first()
      .waitFor();
    await context.close();
  });

  it('turns the Light or Dark control into a select when its options do not fit', async () => {
    const { page, context } = await open('#/settings');
    await page.getByTestId('preferences-section').waitFor();
    const segmented = page.locator('[role=radiogroup][aria-label="Light or Dark"]');
    const select = page.locator('input[aria-label="Light or Dark"]');
    await segmented.waitFor();
    await page.setViewportSize({ width: 240, height: 800 });
    await select.waitFor();
    expect(await segmented.count()).toBe(0);
    await page.setViewportSize({ width: 1000, height: 800 });
    await segmented.waitFor();
    await context.close();
  });

  it('opens Settings while the webview lists an audio output without an id', async () => {
    // Before access to audio is granted, outputs are listed with an empty id: the value "System
    // Default" already has.
    const context = await suite.browser.newContext();
    await context.addInitScript(() => {
      const devices = [{ kind: 'audiooutput', deviceId: '', label: '', groupId: '' }];
      navigator.mediaDevices.enumerateDevices = async () => devices as MediaDeviceInfo[];
      navigator.mediaDevices.getUserMedia = async () => {
        throw new DOMException('Permission denied', 'NotAllowedError');
      };
    });
    const page = await context.newPage();
    await page.goto(suite.app.url + '#/settings');
    await page.getByTestId('preferences-section').waitFor();
    await page.getByRole('button', { name: 'Refresh devices' }).click();
    await page.getByRole('button', { name: 'Change Theme' }).waitFor();
    expect(await page.getByText('Something Went Wrong Here').count()).toBe(0);
    await context.close();
  });

  it('keeps the whole Change Theme label in a window 700 pixels wide', async () => {
    const { page, context } = await open('#/settings');
    await page.setViewportSize({ width: 700, height: 800 });
    const button = page.getByRole('button', { name: 'Change Theme' });
    await button.waitFor();
    const box = await button.evaluate((b) => {
      const label = b.querySelector('.mantine-Button-label')!;
      return {
        labelNeeds: label.scrollWidth,
        labelHas: label.clientWidth,
        right: b.getBoundingClientRect().right,
        cardRight: b.closest('.mantine-Card-root')!.getBoundingClientRect().right,
      };
    });
    expect(box.labelHas).toBeGreaterThanOrEqual(box.labelNeeds);
    expect(box.right).toBeLessThanOrEqual(box.cardRight);
    await context.close();
  });

  it('forces the dark scheme with Phosphor', async () => {
    const { page, context } = await open('#/settings', { storage: { kestrin_theme: 'phosphor' } });
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(
      () => document.documentElement.getAttribute('data-mantine-color-scheme') === 'dark',
    );
    expect(await page.evaluate(() => document.body.classList.contains('theme-phosphor'))).toBe(
      true,
    );
    expect(await page.getByTestId('current-theme').textContent()).toBe('Phosphor');
    expect(await page.getByText('Light or Dark').count()).toBe(0);
    await context.close();
  });
});

describe('diagnostic export', () => {
  it('saves a ZIP with the support summary and this session log where the user picks', async () => {
    const { page, context } = await open('#/settings?page=help');
    await page.getByTestId('help-section').waitFor();
    // The host's save dialog answers with a path in Downloads.
    const saveTo = join(suite.app.home, 'Downloads', 'support.zip');
    mkdirSync(dirname(saveTo), { recursive: true });
    await testCommand('queue_dialog_answers', { pick: [[saveTo]] });
    const notices = await watchNotices(page);
    await page.getByRole('button', { name: 'Export Diagnostic Logs' }).click();
    await notices.shown('Diagnostic Logs Exported');
    const [request] = (await testCommand('dialog_requests')) as {
      title: string;
      defaultPath: string;
    }[];
    expect(request.title).toBe('Export Diagnostic Logs');
    expect(request.defaultPath).toMatch(/^kestrin-support-\d{4}-\d{2}-\d{2}\.zip$/);
    const zip = unzipSync(new Uint8Array(readFileSync(saveTo)));
    // The native log of this run comes along under its own name.
    expect(Object.keys(zip).sort()).toEqual([
      'current-session.log',
      'session.log',
      'support-info.txt',
    ]);
    const native = strFromU8(zip['session.log']);
    expect(native).toMatch(
      /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[webview[^\]]*\] /m,
    );
    expect(native).toContain('App starting');
    const info = strFromU8(zip['support-info.txt']);
    for (const section of [
      '=== Kestrin Support Log ===',
      '--- Application Info ---',
      '--- Analytics Correlation ---',
      '--- Connected Device ---',
      '--- Legal Acceptance ---',
      '--- System Info ---',
      '--- Cache Statistics ---',
      '--- Browser Info ---',
      '--- Additional Notes ---',
    ])
      expect(info).toContain(section);
    const session = strFromU8(zip['current-session.log']);
    expect(session).toMatch(/^=== Current Session \(\d+ entries, duration: \d+s\) ===\n\n/);
    expect(session).toContain('[INFO]  App starting');
    expect(session).toContain('[INFO]  Navigate: settings');
    await context.close();
  });
});

/** A command of the headless host's test plugin, called from the test itself. */
async function testCommand(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const res = await fetch(
    `${suite.app.origin}/ipc/${encodeURIComponent(`plugin:kestrin-test|${name}`)}`,
    {
      method: 'POST',
      body: JSON.stringify(args),
      headers: { 'Content-Type': 'application/json', 'X-Kestrin-Token': suite.app.token },
    },
  );
  const body = (await res.json()) as unknown;
  if (res.status !== 200) throw new Error(`${name}: ${JSON.stringify(body)}`);
  return body;
}
