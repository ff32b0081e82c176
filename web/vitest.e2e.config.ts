import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import { libraryLimitsPlugin } from './buildtools/libraryLimits.ts';

// End-to-end tests: real kestrin-headless + Debian's chromium through playwright-core.
export default defineConfig({
  plugins: [libraryLimitsPlugin()],
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Each file has its own host, browser and temporary home, and spends most of its time
    // waiting on the page and the simulated devices: two or three files at once keep a small
    // machine's cores busy. More would crowd the page's own deadlines.
    fileParallelism: true,
    maxWorkers: Math.min(3, Math.max(2, availableParallelism() - 1)),
  },
});
