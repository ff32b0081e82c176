// Throughput of the project stores through kestrin-headless with the real fs plugin: a project
// holding 64 MiB of samples (eight 8 MiB files, each written and read in 4 MiB pieces) saved into
// its folder and read back. Skipped when kestrin-headless is not built.
// Run: make bench (or, in web/, npm run bench); bench/reportThroughput.mjs prints MB/s.
import { existsSync } from 'node:fs';
import { bench, describe } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import {
  bundleScript,
  headlessBinary,
  launchBrowser,
  openApp,
  startHeadless,
  type HeadlessApp,
} from '../e2e/fixtures';

export const PROJECT_BYTES = 64 * 1024 * 1024;
const SIZES = Array.from({ length: 8 }, () => PROJECT_BYTES / 8);

let app: HeadlessApp | undefined;
let browser: Browser | undefined;
let page: Page;
let storedId = '';

type Api = Record<string, (...args: unknown[]) => unknown>;
const call = <T>(name: string, ...args: unknown[]) =>
  page.evaluate(
    ([n, a]) =>
      (window as unknown as { projectStoresTest: Api }).projectStoresTest[n as string](
        ...(a as unknown[]),
      ),
    [name, args] as const,
  ) as Promise<T>;

const options = { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0, throws: true };

// Bench mode runs no suite hooks: the first setup starts the host, the last teardown ends it.
let started: Promise<void> | undefined;
const ready = () =>
  (started ??= (async () => {
    const script = await bundleScript('pages/projectStores.ts');
    app = await startHeadless();
    browser = await launchBrowser();
    page = await openApp(browser, app);
    await page.evaluate(script);
    await call('prepare', SIZES);
    storedId = await call<string>('savePrepared', 'Stored');
  })());

async function stop() {
  await browser?.close();
  await app?.stop();
}

describe.skipIf(!existsSync(headlessBinary))('a project of 64 MiB of samples', () => {
  // Each run removes what it saved, so the disk holds one extra copy at most.
  bench(
    'save',
    async () => {
      await call('remove', await call<string>('savePrepared', 'Bench'));
    },
    { ...options, setup: ready },
  );

  bench(
    'read back',
    async () => {
      if ((await call<number>('readBack', storedId)) !== PROJECT_BYTES)
        throw new Error('the project did not read back whole');
    },
    {
      ...options,
      setup: ready,
      teardown: async (_task, mode) => {
        if (mode === 'run') await stop();
      },
    },
  );
});
