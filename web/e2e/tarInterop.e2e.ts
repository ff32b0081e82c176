// The tar module against the system's own tar: what one writes the other must read. Here
// rather than beside the module because it runs a program of the machine.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { createTar, extractTar } from '../src/platform/tar';

const text = (s: string) => new TextEncoder().encode(s);

describe('tar archives and the system tar', () => {
  it('writes archives that the system tar lists and extracts, and reads the ones it writes', () => {
    const dir = mkdtempSync(join(tmpdir(), 'kestrin-tar-'));
    try {
      const ours = createTar([
        { name: 'patterns', buffer: new Uint8Array(0), typeflag: '5' },
        { name: 'patterns/a01', buffer: text('pattern bytes'), typeflag: '0' },
        { name: 'größe', buffer: new Uint8Array(1300).fill(7), typeflag: '0' },
      ]);
      writeFileSync(join(dir, 'ours.tar'), ours);
      const listed = execFileSync('tar', ['-tf', join(dir, 'ours.tar')], { encoding: 'utf8' });
      expect(listed.trim().split('\n')).toEqual(['patterns', 'patterns/a01', 'größe']);
      mkdirSync(join(dir, 'out'));
      execFileSync('tar', ['-xf', join(dir, 'ours.tar'), '-C', join(dir, 'out')]);
      expect(readFileSync(join(dir, 'out', 'patterns', 'a01'), 'utf8')).toBe('pattern bytes');
      expect(readFileSync(join(dir, 'out', 'größe')).length).toBe(1300);

      mkdirSync(join(dir, 'src', 'pads', 'a'), { recursive: true });
      writeFileSync(join(dir, 'src', 'pads', 'a', 'p01'), new Uint8Array(27).fill(9));
      execFileSync('tar', [
        '--format=ustar',
        '-cf',
        join(dir, 'theirs.tar'),
        '-C',
        join(dir, 'src'),
        'pads',
      ]);
      const entries = extractTar(new Uint8Array(readFileSync(join(dir, 'theirs.tar'))));
      expect(entries.map((e) => [e.name, e.typeflag, e.buffer.length])).toEqual([
        ['pads/', '5', 0],
        ['pads/a/', '5', 0],
        ['pads/a/p01', '0', 27],
      ]);
      expect(entries[2].buffer.every((b) => b === 9)).toBe(true);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
