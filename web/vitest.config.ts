import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { testDefines } from './build-settings.ts';

export default defineConfig({
  plugins: [react()],
  define: testDefines(),
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}', 'test-support/**/*.test.ts'],
    setupFiles: ['./src/test-setup.ts'],
  },
});
