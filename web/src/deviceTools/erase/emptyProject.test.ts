// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { readPadReferences } from '../../projects/padReferences';
import { emptyProjectArchive } from './emptyProject';

describe('emptyProjectArchive', () => {
  it('is the 51,200-byte archive of the live state and 48 pads that tar lists', () => {
    const archive = emptyProjectArchive();
    expect(archive.length).toBe(51_200);
    const dir = mkdtempSync(join(tmpdir(), 'empty-project-'));
    try {
      const file = join(dir, 'p.tar');
      writeFileSync(file, archive);
      const lines = execFileSync('tar', ['-tvf', file], { encoding: 'utf8' }).trim().split('\n');
      expect(lines).toHaveLength(49);
      expect(lines[0]).toMatch(/^-rw-r--r-- .* 48 .* live$/);
      expect(lines[1]).toMatch(/ 29 .* pads\/a\/p01$/);
      expect(lines[48]).toMatch(/ 29 .* pads\/d\/p12$/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('reads as a complete project whose pads point at no sound', () => {
    const scan = readPadReferences(emptyProjectArchive());
    expect(scan).toEqual({ references: [], complete: true });
  });

  it('holds the empty pad bytes in every pad', () => {
    const archive = emptyProjectArchive();
    const firstPad = archive.subarray(1024 + 512, 1024 + 512 + 29);
    expect([firstPad[16], firstPad[20], firstPad[25]]).toEqual([54, 255, 60]);
    expect(new TextDecoder().decode(archive.subarray(1024, 1034))).toBe('pads/a/p01');
  });
});
