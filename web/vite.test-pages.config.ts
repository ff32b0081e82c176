import { defineConfig } from 'vite';
import { libraryLimitsPlugin } from './buildtools/libraryLimits.ts';

// The desktop GUI tests' page script for the project stores: the end-to-end page script as one
// classic script, written outside the interface's build folder (`--outDir`) so the embedded
// assets of the program never hold it.
export default defineConfig({
  plugins: [libraryLimitsPlugin()],
  build: {
    emptyOutDir: false,
    sourcemap: false,
    copyPublicDir: false,
    minify: false,
    lib: {
      entry: 'e2e/pages/projectStores.ts',
      formats: ['iife'],
      name: 'kestrinProjectStoresPage',
      fileName: () => 'project-stores.js',
    },
  },
});
