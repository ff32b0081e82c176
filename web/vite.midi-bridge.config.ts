import { defineConfig } from 'vite';

// The web MIDI bridge script: one classic script (no modules) added to the build folder beside
// the interface, at the fixed key the midi plugin names.
export default defineConfig({
  build: {
    outDir: 'build',
    emptyOutDir: false,
    sourcemap: false,
    copyPublicDir: false,
    // Small enough to ship readable, with its class names intact.
    minify: false,
    lib: {
      entry: 'src/platform/midi-bridge/entry.ts',
      formats: ['iife'],
      name: 'kestrinMidiBridge',
      fileName: () => 'midi-bridge.js',
    },
  },
});
