import { defineConfig } from 'vitest/config';
import { libraryLimitsPlugin } from './buildtools/libraryLimits.ts';

// Benchmarks of the interface's own code (bench/*.bench.ts), apart from the tests.
export default defineConfig({
  plugins: [libraryLimitsPlugin()],
  test: {
    environment: 'node',
    include: [],
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
