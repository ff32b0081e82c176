// The project stores through kestrin-headless with the real fs plugin: a project with 9 MiB of
// samples is saved into its folder in pieces, survives a reload byte for byte, goes to the Recycle
// Bin page and comes back from it.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { bundleScript, headlessSuite } from './fixtures';

interface StoresTest {
  add(
    name: string,
    tar: number[],
    sizes: number[],
  ): Promise<{ id: string; dataDir: string | null }>;
  read(id: string): Promise<{
    name: string;
    tar: number[];
    samples: { length: number; digest: string }[];
  } | null>;
  expected(sizes: number[]): Promise<{ length: number; digest: string }[]>;
  moveToBin(id: string): Promise<string[]>;
}

const MiB = 1 << 20;
// One sample above the 4 MiB piece size, one at it, one below: 9 MiB in all.
const SIZES = [5 * MiB - 3, 3 * MiB, MiB + 3];
const TAR = [1, 2, 3, 4, 5];

const suite = headlessSuite();
let script = '';

beforeAll(async () => {
  script = await bundleScript('pages/projectStores.ts');
});

async function loadStores() {
  await suite.page.waitForFunction(() => '__kestrinBridge' in window);
  await suite.page.evaluate(script);
}

const call = <K extends keyof StoresTest>(name: K, ...args: Parameters<StoresTest[K]>) =>
  suite.page.evaluate(
    ([n, a]) => {
      const api = (
        window as unknown as { projectStoresTest: Record<string, (...x: unknown[]) => unknown> }
      ).projectStoresTest;
      return api[n as string](...(a as unknown[]));
    },
    [name, args] as const,
  ) as ReturnType<StoresTest[K]>;

/** The folder named `name` somewhere under the app's home. */
function findFolder(root: string, name: string): string | undefined {
  for (const entry of readdirSync(root, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const path = join(root, entry.name);
    if (entry.name === name) return path;
    const found = findFolder(path, name);
    if (found) return found;
  }
  return undefined;
}

describe('the project stores with the real fs plugin', () => {
  it('saves 9 MiB of samples, reads them back after a reload, and round-trips the bin', async () => {
    await loadStores();
    const saved = await call('add', 'Nine', TAR, SIZES);
    expect(saved.dataDir).toMatch(/^[0-9a-f-]{36}__[0-9a-f-]{36}$/);
    const expected = await call('expected', SIZES);

    const folder = findFolder(suite.app.home, saved.dataDir!)!;
    expect(folder).toBeDefined();
    expect(SIZES.map((_, i) => statSync(join(folder, `sample-${i}-${i + 1}.wav`)).size)).toEqual(
      SIZES,
    );
    expect(Array.from(readFileSync(join(folder, 'project.tar')))).toEqual(TAR);
    // The committed save leaves no pending mark behind.
    expect(readdirSync(join(folder, '..')).filter((n) => n.endsWith('.pending'))).toEqual([]);

    await suite.page.reload();
    await loadStores();
    expect(await call('read', saved.id)).toEqual({ name: 'Nine', tar: TAR, samples: expected });

    expect(await call('moveToBin', saved.id)).toEqual([saved.id]);
    expect(await call('read', saved.id)).toBeNull();
    await suite.page.goto(`${suite.app.url}#/recycle-bin`);
    await suite.page.getByRole('button', { name: 'Restore Nine' }).click();
    await suite.page.getByText('Nine').waitFor({ state: 'detached' });
    await loadStores();
    expect(await call('read', saved.id)).toEqual({ name: 'Nine', tar: TAR, samples: expected });
  });
});
