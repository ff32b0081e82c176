// @vitest-environment node
import { ESLint } from 'eslint';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import tseslint from 'typescript-eslint';
import { afterAll, describe, expect, it } from 'vitest';
import layers from './eslintLayers.js';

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

  it.each([
    ['src/library/probe.ts', "export * from '../../test-support/library';", 1],
    ['src/sampler/probe.ts', "export const sim = () => import('../../test-support/sampler');", 1],
    ['src/sampler/probe.test.ts', "export * from '../../test-support/sampler';", 0],
    ['test-support/device/probe.ts', "export * from '../../src/sampler/connection';", 0],
  ])('production code never imports test-support: %s', async (file, code, errors) => {
    expect(await layerErrors(file, code)).toEqual(Array(errors).fill('kestrin/no-test-support'));
  });
});

describe('import circles', { timeout: 120_000 }, () => {
  // A small module tree on disk: the rule follows the imports of the files it does not lint.
  const root = mkdtempSync(path.join(tmpdir(), 'kestrin-cycle-'));
  afterAll(() => rmSync(root, { recursive: true, force: true }));
  const tree: Record<string, string> = {
    // a → b → a through a type import.
    'a.ts': "import { b } from './b';\nexport const a = b;\nexport type A = number;",
    'b.ts': "import type { A } from './a';\nexport const b: A = 1;",
    // c → d/index → e → c through a re-export and a dynamic import.
    'c.ts': "export * from './d';",
    'd/index.ts': "export const d = () => import('../e.ts');",
    'e.ts': "import { d } from './c';\nexport const e = d;",
    // Lines without a circle.
    'f.ts': "import { g } from './g';\nexport const f = g;",
    'g.ts': "import { h } from './h?raw';\nexport const g = h;",
    'h.ts': 'export const h = 1;',
    // An allowed circle p ↔ q, and r joining it from outside the list.
    'p.ts': "import { q } from './q';\nexport const p = q;",
    'q.ts': "import { p } from './p';\nexport const q = p;",
    'r.ts': "import { p } from './p';\nexport const r = p;",
  };
  for (const [file, text] of Object.entries(tree)) {
    mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    writeFileSync(path.join(root, file), text);
  }

  async function circles(extra: Record<string, string> = {}): Promise<Record<string, string[]>> {
    for (const [file, text] of Object.entries(extra)) writeFileSync(path.join(root, file), text);
    const lint = new ESLint({
      cwd: root,
      overrideConfigFile: true,
      overrideConfig: [
        {
          files: ['**/*.ts'],
          languageOptions: { parser: tseslint.parser },
          plugins: { kestrin: layers },
          rules: { 'kestrin/no-cycle': ['error', { allowedCircles: [['p.ts', 'q.ts']] }] },
        },
      ],
    });
    const out: Record<string, string[]> = {};
    for (const result of await lint.lintFiles(['**/*.ts'])) {
      const messages = result.messages.map((m) => m.message.split(':')[1].trim());
      if (messages.length > 0) out[path.relative(root, result.filePath)] = messages;
    }
    return out;
  }

  it('reports each circle at every import that closes it, type and dynamic imports included', async () => {
    expect(await circles()).toEqual({
      'a.ts': ['a.ts → b.ts → a.ts'],
      'b.ts': ['b.ts → a.ts → b.ts'],
      'c.ts': ['c.ts → d/index.ts → e.ts → c.ts'],
      'd/index.ts': ['d/index.ts → e.ts → c.ts → d/index.ts'],
      'e.ts': ['e.ts → c.ts → d/index.ts → e.ts'],
    });
  });

  it('lets an allowed circle through only while no other file joins it', async () => {
    const found = await circles({ 'q.ts': "import { r } from './r';\nexport const q = r;" });
    expect(found['r.ts']).toEqual(['r.ts → p.ts → q.ts → r.ts']);
    expect(found['p.ts']).toEqual(['p.ts → q.ts → r.ts → p.ts']);
    expect(found['q.ts']).toEqual(['q.ts → r.ts → p.ts → q.ts']);
  });
});
