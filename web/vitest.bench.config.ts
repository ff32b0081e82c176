import { defineConfig } from 'vitest/config';

// Benchmarks of the interface's own code (bench/*.bench.ts), apart from the tests.
export default defineConfig({
  test: {
    environment: 'node',
    include: [],
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
