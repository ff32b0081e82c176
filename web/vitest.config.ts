import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { testDefines } from './build-settings.ts';
import { libraryLimitsPlugin } from './buildtools/libraryLimits.ts';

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
    include: ['src/**/*.test.{ts,tsx}', 'test-support/**/*.test.ts', 'buildtools/**/*.test.ts'],
    setupFiles: ['./src/test-setup.ts'],
  },
});
