import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import layers from './buildtools/eslintLayers.js';

// The folders of src/ that are not domain modules.
const notDomain = ['src/platform/**', 'src/pages/**', 'src/app/**', 'src/main.tsx'];
// Domain modules that still hold views or hooks of their own. Every other domain folder (library,
// sampler, audio, projects, …, and each one added later) is plain TypeScript.
const domainsWithViews = [
  'analytics',
  'appearance',
  'onboarding',
  'sampleEditor',
  'shell',
  'shortcuts',
  'unsavedWork',
  'updates',
].map((d) => `src/${d}/**`);

export default tseslint.config(
  { ignores: ['build', 'node_modules'] },
  {
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    files: ['**/*.{ts,tsx}'],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_' },
      ],
    },
  },
  // Layers: platform code never reaches up into domain modules, pages or the app shell.
  {
    files: ['src/platform/**/*.{ts,tsx}'],
    ignores: ['**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { group: ['../*', '!../platform/*'], message: 'platform/ imports only platform/' },
          ],
        },
      ],
    },
  },
  // The same rule for the platform's own sub-folders, whose parent is the platform itself.
  {
    files: ['src/platform/*/**/*.{ts,tsx}'],
    ignores: ['**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['../../*', '!../../platform/*'],
              message: 'platform/ imports only platform/',
            },
          ],
        },
      ],
    },
  },
  // Domain modules never reach up into pages or the app shell.
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: [
      'src/platform/**',
      'src/pages/**',
      'src/app/**',
      'src/main.tsx',
      '**/*.test.{ts,tsx}',
    ],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/pages/**', '**/app/**'],
              message: 'domain modules import only platform/ and other domain modules',
            },
          ],
        },
      ],
    },
  },
  // Pages never reach up into the app shell.
  {
    files: ['src/pages/**/*.{ts,tsx}'],
    ignores: ['**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        { patterns: [{ group: ['**/app/**'], message: 'pages do not import the app shell' }] },
      ],
    },
  },
  // Domain modules are plain TypeScript; a page never imports another page.
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: [...notDomain, ...domainsWithViews, '**/*.test.{ts,tsx}'],
    plugins: { kestrin: layers },
    rules: { 'kestrin/no-react': 'error' },
  },
  {
    files: ['src/pages/**/*.{ts,tsx}'],
    plugins: { kestrin: layers },
    rules: { 'kestrin/no-cross-page-import': 'error' },
  },
  // Production code never imports test-support: tests hand their doubles in.
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['**/*.test.{ts,tsx}', 'src/test-setup.ts'],
    plugins: { kestrin: layers },
    rules: { 'kestrin/no-test-support': 'error' },
  },
  // No module reaches itself through its imports, type imports included.
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { kestrin: layers },
    rules: {
      'kestrin/no-cycle': 'error',
    },
  },
  // The doubles never lean on production protocol code. test-support/device drives the real
  // device code over them, so it alone may import it.
  {
    files: ['test-support/**/*.{ts,tsx}'],
    ignores: ['test-support/device/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/src/sampler/**'],
              message: 'test-support must not import production protocol code',
            },
          ],
        },
      ],
    },
  },
);
