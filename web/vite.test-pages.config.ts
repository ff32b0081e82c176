import { defineConfig } from 'vite';
import { libraryLimitsPlugin } from './buildtools/libraryLimits.ts';

// The desktop GUI tests' page scripts: an end-to-end page script as one classic script,
// written outside the interface's build folder (`--outDir`) so the embedded assets of the
// program never hold it. `KESTRIN_TEST_PAGE` picks the page (the project stores by default);
// an IIFE build takes one entry, so each page is its own build.
const pages = {
  stores: {
    entry: 'e2e/pages/projectStores.ts',
    name: 'kestrinProjectStoresPage',
    file: 'project-stores.js',
  },
  playback: {
    entry: 'e2e/pages/projectPlayback.ts',
    name: 'kestrinProjectPlaybackPage',
    file: 'project-playback.js',
  },
  player: {
    entry: 'e2e/pages/editorPlayer.ts',
    name: 'kestrinEditorPlayerPage',
    file: 'editor-player.js',
  },
  share: {
    entry: 'e2e/pages/shareCard.ts',
    name: 'kestrinShareCardPage',
    file: 'share-card.js',
  },
  audio: {
    entry: 'e2e/pages/audioPaths.ts',
    name: 'kestrinAudioPathsPage',
    file: 'audio-paths.js',
  },
  backend: {
    entry: 'e2e/pages/backendContract.ts',
    name: 'kestrinBackendContractPage',
    file: 'backend-contract.js',
  },
} as const;

const page =
  pages[(process.env.KESTRIN_TEST_PAGE ?? 'stores') as keyof typeof pages] ?? pages.stores;

export default defineConfig({
  plugins: [libraryLimitsPlugin()],
  build: {
    emptyOutDir: false,
    sourcemap: false,
    copyPublicDir: false,
    minify: false,
    lib: {
      entry: page.entry,
      formats: ['iife'],
      name: page.name,
      fileName: () => page.file,
    },
  },
});
