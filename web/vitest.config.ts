import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { testDefines } from './build-settings.ts';
import { libraryLimitsPlugin } from './buildtools/libraryLimits.ts';
import { sharedWorkerFiles } from './buildtools/testIsolation.ts';

const include = ['src/**/*.test.{ts,tsx}', 'test-support/**/*.test.ts', 'buildtools/**/*.test.ts'];
const setupFiles = ['./src/test-setup.ts'];
// Test files that touch nothing process-wide run one after another in shared workers, each with
// our modules imported afresh; every other file keeps a worker of its own.
const shared = sharedWorkerFiles(import.meta.dirname, ['src', 'test-support', 'buildtools']);

export default defineConfig({
  plugins: [react(), libraryLimitsPlugin()],
  define: testDefines(),
  test: {
    // A test file gets a page unless its first line says `// @vitest-environment node`: files
    // that need no page say so, as building one costs about a second per file.
    environment: 'jsdom',
    // A guard against hangs, not a speed check: CI machines are small and busy.
    testTimeout: 30_000,
    globals: true,
    projects: [
      {
        extends: true,
        test: { name: 'isolated', include, exclude: shared, setupFiles },
      },
      {
        extends: true,
        test: {
          name: 'shared',
          include: shared,
          isolate: false,
          setupFiles: ['./src/test-fresh-modules.ts', ...setupFiles],
        },
      },
    ],
  },
});
