import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { buildDefines } from './build-settings.ts';
import { iconsPlugin } from './buildtools/icons.ts';
import { libraryLimitsPlugin } from './buildtools/libraryLimits.ts';
import { licenceNoticesPlugin } from './buildtools/licenceNotices.ts';

// The build folder becomes the native program's embedded asset table.
export default defineConfig({
  plugins: [
    react(),
    licenceNoticesPlugin(fileURLToPath(new URL('.', import.meta.url))),
    iconsPlugin(),
    libraryLimitsPlugin(),
  ],
  define: buildDefines(),
  base: '/',
  build: {
    outDir: 'build',
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 8000,
  },
  server: { port: 1420, strictPort: true },
});
