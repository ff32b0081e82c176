// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import * as constants from '../src/library/constants';
import {
  constantName,
  libraryLimitsHeader,
  libraryLimitsSource,
  parseLibraryLimits,
} from './libraryLimits';

// Tests run from the interface's folder, the root the build resolves the header from.
const header = () => readFileSync(libraryLimitsHeader(process.cwd()), 'utf8');

describe('the library limits read from the native header', () => {
  it('are the values the interface imports, under the names its declaration gives', () => {
    const limits = parseLibraryLimits(header());
    const declared = Array.from(
      readFileSync('src/library/nativeLimits.d.ts', 'utf8').matchAll(
        /export const (\w+): number;/g,
      ),
      (m) => m[1],
    );
    expect(Object.keys(limits).sort()).toEqual(declared.sort());
    for (const [name, value] of Object.entries(limits))
      expect((constants as Record<string, unknown>)[name], name).toBe(value);
    expect(constants.UPLOAD_LIMIT).toBe(536_870_912);
    expect(constants.PIECE_SIZE).toBe(1_048_576);
  });

  it.each([
    ['UploadLimit', 'UPLOAD_LIMIT'],
    ['SettledOpRetentionMs', 'SETTLED_OP_RETENTION_MS'],
    ['Piece2Size', 'PIECE2_SIZE'],
  ])('names k%s %s', (words, name) => {
    expect(constantName(words)).toBe(name);
  });

  it('writes one exported constant per limit', () => {
    expect(libraryLimitsSource(parseLibraryLimits(header()))).toMatch(
      /^export const UPLOAD_LIMIT = 536870912;$/m,
    );
  });

  it.each([
    ['a line in another form', 'inline constexpr std::size_t kPieceSize = 1;', /cannot read/],
    [
      'a value without digits',
      'inline constexpr std::uint64_t kPieceSize = 1 << 20;',
      /cannot read/,
    ],
    [
      'a value a number cannot hold',
      "inline constexpr std::uint64_t kPieceSize = 9'007'199'254'740'993;",
      /too large/,
    ],
    [
      'a name given twice',
      'inline constexpr std::uint64_t kA = 1;\ninline constexpr std::uint64_t kA = 2;',
      /twice/,
    ],
    ['no limit at all', '#pragma once\n', /declares no limit/],
  ])('refuse %s, failing the build', (_what, text, message) => {
    expect(() => parseLibraryLimits(text)).toThrow(message);
  });
});
