// The layer rules' plugin, for the tests that lint with it.
import type { ESLint } from 'eslint';

declare const layers: ESLint.Plugin;
export default layers;
