// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { maySharePlainWorker } from './testIsolation';

const nodeFile = (body: string) =>
  `// @vitest-environment node\nimport { it } from 'vitest';\n${body}\n`;

describe('which test files may share a worker', () => {
  it('shares a file that runs in Node and only calls our code', () => {
    expect(maySharePlainWorker(nodeFile("it('adds', () => expect(add(1, 2)).toBe(3));"))).toBe(
      true,
    );
  });

  it.each([
    ['a page', "import { render } from '@testing-library/react';\n"],
    ['a page named late', "\n// @vitest-environment node\nit('x', () => {});"],
  ])('keeps a file that needs %s in its own worker', (_, source) => {
    expect(maySharePlainWorker(source)).toBe(false);
  });

  it.each([
    'vi.mock(',
    'vi.doMock(',
    'vi.stubGlobal(',
    'vi.stubEnv(',
    'vi.spyOn(',
    'vi.useFakeTimers()',
    'vi.setSystemTime(',
    'globalThis.fetch = f',
    'window.x',
    'document.body',
    'process.env.X = "1"',
    'Object.defineProperty(',
    'Array.prototype.x = 1',
    "import 'fake-indexeddb/auto'",
    "import { spawn } from 'node:child_process'",
    "import { writeFileSync } from 'node:fs'",
  ])('keeps a Node file that uses %s in its own worker', (use) => {
    expect(maySharePlainWorker(nodeFile(`it('x', () => { ${use}; });`))).toBe(false);
  });
});
