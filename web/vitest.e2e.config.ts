import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import { libraryLimitsPlugin } from './buildtools/libraryLimits.ts';

// End-to-end tests: real kestrin-headless + Debian's chromium through playwright-core.
export default defineConfig({
  plugins: [libraryLimitsPlugin()],
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    globalSetup: ['e2e/globalSetup.ts'],
    // Guards against hangs, not speed checks: on a loaded two-core machine a file's set-up and a
    // test that saves megabytes through the host took longer than a minute.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    // Files side by side, one per core the run may use (at least two): each has its own host,
    // browser, home folder and loopback ports, and most of a file's time is spent waiting.
    fileParallelism: true,
    maxWorkers: Math.max(2, availableParallelism()),
    // A guard against hangs, not a speed check: a poll's one-second default failed a right
    // answer that a loaded machine gave later.
    expect: { poll: { timeout: 30_000 } },
  },
});
