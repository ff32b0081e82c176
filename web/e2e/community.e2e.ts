// The Vantorel Network page through kestrin-headless, against a loopback stand-in of the
// community service: Beta Tester Mode shows the page, an item is opened from the results and its
// import lands in the Sample Editor; a link from a second launch opens an item there; signing in
// with a pasted code lets the editor's patch be published.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { sineWav } from '../test-support/audio/fixtures';
import { createMockService } from '../test-support/community/mockService';
import { startMockServer } from './communityMockServer';
import { headlessSuite, watchNotices } from './fixtures';

const suite = headlessSuite({ openPage: false });
const service = createMockService();
let server: Awaited<ReturnType<typeof startMockServer>>;

beforeAll(async () => {
  service.addItem({
    card: {
      id: 41,
      slug: 'warm-keys',
      title: 'Warm Keys',
      description: 'A soft electric piano.',
      type_name: 'Sample',
      device_name: 'EP-40 Riddim',
      attribution_name: 'tester',
      like_count: 3,
      download_count: 9,
      has_preview: 0,
    },
    record: {
      id: 41,
      slug: 'warm-keys',
      title: 'Warm Keys',
      description: 'A soft electric piano.',
      type: { name: 'Sample' },
      sourceDevice: { name: 'EP-40 Riddim' },
      bpm: 90,
      musicalKey: 'C',
      attribution: 'tester',
      compatibility: [
        { device: 'ep-40', deviceName: 'EP-40 Riddim', relation: 'native', lossy: false },
      ],
    },
    download: { bytes: sineWav(262, 44100, 4410), contentType: 'audio/wav' },
  });
  server = await startMockServer(service);
});
afterAll(() => server?.close());

describe('the Vantorel Network page', () => {
  it("browses, imports into the Sample Editor and publishes the editor's patch", async () => {
    // The stand-in lives on another loopback port than the page.
    const context = await suite.browser.newContext({ bypassCSP: true });
    await context.addInitScript((url) => {
      (window as unknown as { __KESTRIN_TEST_COMMUNITY__: string }).__KESTRIN_TEST_COMMUNITY__ =
        url;
    }, server.url);
    const page = await context.newPage();

    // Hidden until Beta Tester Mode is on.
    await page.goto(`${suite.app.url}#/vantorel-network`);
    await page.waitForURL(/#\/device-info/);
    expect(await page.getByRole('link', { name: /Vantorel Network/ }).count()).toBe(0);

    await page.goto(`${suite.app.url}#/settings?page=about`);
    const version = page.getByTestId('about-version');
    // Three clicks within the half-second window: one call, since a loaded machine can spend longer
    // than that between three separate Playwright clicks.
    await version.waitFor();
    await version.evaluate((el) => {
      for (let i = 0; i < 3; i++) (el as HTMLElement).click();
    });
    await page
      .getByLabel('I understand these features are experimental and could lose data.')
      .check();
    const notices = await watchNotices(page);
    await page.getByRole('button', { name: 'Turn On' }).click();
    await notices.shown('Beta Tester Mode Activated');

    await page.goto(`${suite.app.url}#/vantorel-network`);
    // The page's own heading: the header's title says the same as soon as the route changes,
    // before the page's code has loaded, so the name alone matches one element or two.
    await page.getByRole('heading', { name: 'Vantorel Network', level: 2 }).waitFor();
    await page.getByRole('button', { name: 'Warm Keys', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Warm Keys' });
    await dialog.getByText('EP-40 Riddim · native').waitFor();
    await dialog.getByRole('button', { name: 'Import to editor' }).click();

    await page.waitForURL(/#\/sample-editor/);
    await page.waitForFunction(() => document.querySelectorAll('[data-sample-name]').length === 1);
    expect(await page.$eval('[data-sample-name]', (e) => e.getAttribute('data-sample-name'))).toBe(
      'Warm_Keys.wav',
    );
    const paths = service.requests.map((r) => r.path);
    expect(paths).toContain('/api/v1/items?sort=popular&limit=24');
    expect(paths).toContain('/api/v1/items/warm-keys');
    expect(paths).toContain('/api/v1/items/41/download');

    // A second launch with an import link brings the item's dialog up on the community page.
    await page.evaluate(() =>
      (
        window as unknown as {
          __kestrinBridge: { invoke(c: string, p: unknown): Promise<unknown> };
        }
      ).__kestrinBridge.invoke('plugin:kestrin-test|emit', {
        event: 'newInstance',
        payload: { args: ['/usr/bin/kestrin', 'kestrin://import/41'], cwd: '/' },
      }),
    );
    await page.waitForURL(/#\/vantorel-network/);
    await page.getByRole('dialog', { name: 'Warm Keys' }).waitFor();
    expect(service.requests.map((r) => r.path)).toContain('/api/v1/items/41');

    // Signing in with a pasted connection code, then publishing the patch now in the editor. The
    // system browser is stood in for by catching the address the page asks the host to open.
    let signInUrl = '';
    await context.route(/\/ipc\/plugin%3Aopener%7Copen_url$/, async (route) => {
      signInUrl = (JSON.parse(route.request().postData() ?? '{}') as { url: string }).url;
      await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => signInUrl).toContain('/app-auth?');
    const query = new URL(signInUrl).searchParams;
    const code = service.approve(query.get('challenge')!);
    await page.getByPlaceholder('Paste your connection code').fill(`${code}.${query.get('state')}`);
    await page.getByRole('button', { name: 'Connect' }).click();
    await page.getByRole('button', { name: 'Publish' }).click();
    const publish = page.getByRole('dialog', { name: 'Publish to Vantorel' });
    await publish.getByRole('textbox', { name: 'Description' }).fill('A soft electric piano.');
    await publish.getByRole('textbox', { name: 'Tags' }).fill('keys, soft');
    await publish.getByRole('button', { name: 'Publish' }).click();
    await publish.getByText('Published', { exact: true }).waitFor();
    const upload = service.requests.find((r) => r.method === 'POST' && r.path === '/api/v1/items');
    // The editor's own sampler WAV, not the downloaded file passed through.
    expect(new TextDecoder().decode(upload!.body.subarray(0, 4))).toBe('RIFF');
    expect(upload!.headers['x-vt-filename']).toMatch(/\.wav$/);
    await context.close();
  });
});
