// @vitest-environment node
import { ESLint } from 'eslint';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

// The project's own configuration, so the folder lists are checked along with the rules.
const eslint = new ESLint({ cwd: path.resolve(__dirname, '..') });

async function layerErrors(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: path.resolve(__dirname, '..', file) });
  return result.messages.filter((m) => m.ruleId?.startsWith('kestrin/')).map((m) => m.ruleId!);
}

// Loading the TypeScript parser is slow on a busy machine.
describe('layer rules', { timeout: 120_000 }, () => {
  it.each([
    ['src/library/probe.ts', "import { useState } from 'react';\nexport { useState };"],
    ['src/sampler/probe.ts', "export { Button } from '@mantine/core';"],
    [
      'src/audio/probe.ts',
      "import { create } from 'zustand';\nexport const s = create(() => ({}));",
    ],
    ['src/projects/probe.tsx', 'export const View = () => <div />;'],
    ['src/library/probe.ts', "export const load = () => import('react-dom/client');"],
  ])('refuses React in the domain module %s', async (file, code) => {
    expect(await layerErrors(file, code)).toContain('kestrin/no-react');
  });

  it.each([
    [
      'src/library/probe.ts',
      "import { createStore } from 'zustand/vanilla';\nexport { createStore };",
    ],
    ['src/pages/settings/probe.tsx', "import { useState } from 'react';\nexport { useState };"],
    ['src/platform/ui/probe.tsx', 'export const View = () => <div />;'],
    [
      'src/library/probe.test.ts',
      "import { renderHook } from '@testing-library/react';\nexport { renderHook };",
    ],
  ])('allows %s', async (file, code) => {
    expect(await layerErrors(file, code)).toEqual([]);
  });

  it('refuses a page importing another page, however the path is spelt', async () => {
    const code = [
      "import { a } from '../settings/settingsModel';",
      "export * from '../../pages/settings/AboutSection';",
      "export const lazy = () => import('../settings');",
      "import { b } from './binModel';",
      "import { c } from '../../library/client';",
      'export { a, b, c };',
    ].join('\n');
    expect(await layerErrors('src/pages/recycle-bin/probe.ts', code)).toEqual([
      'kestrin/no-cross-page-import',
      'kestrin/no-cross-page-import',
      'kestrin/no-cross-page-import',
    ]);
  });
});
