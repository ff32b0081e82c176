// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatBytesBinary, formatBytesDecimal } from './bytes';
import { cutToBytes, fileNameWithExtension, fileStem, safeFileName } from './fileNames';

describe('byte amounts', () => {
  it.each([
    [0, 1, '0 B'],
    [1023, 1, '1023 B'],
    [1024, 1, '1.0 KB'],
    [1536, 2, '1.50 KB'],
    [5 * 1024 ** 3, 2, '5.00 GB'],
    [3 * 1024 ** 4, 1, '3072.0 GB'],
  ] as const)('binary %d with %d decimals is %s', (b, d, text) => {
    expect(formatBytesBinary(b, d)).toBe(text);
  });

  it.each([
    [-5, '0 B'],
    [999, '999 B'],
    [1000, '1 KB'],
    [1550, '1.6 KB'],
    [150_000, '150 KB'],
    [999_600, '1 MB'],
    [99_960, '100 KB'],
    [2.5e12, '2.5 TB'],
  ])('decimal %d is %s', (b, text) => {
    expect(formatBytesDecimal(b)).toBe(text);
  });
});

describe('file names', () => {
  it.each([
    ['con.txt', 'con_.txt'],
    ['LPT¹', 'LPT¹_'],
    ['  ...notes  ', 'notes'],
    ['a/b:c*?', 'a_b_c__'],
    ['x'.repeat(300), 'x'.repeat(200)],
    ['', ''],
    ['tab\there', 'tab here'],
    ['console.log', 'console.log'],
  ])('safeFileName(%j) is %j', (name, out) => {
    expect(safeFileName(name)).toBe(out);
  });

  it.each([
    ['Loop.WAV', '', 'Loop'],
    ['', '', 'file'],
    ['...', 'Fallback', 'Fallback'],
    ['Cafe\u0301.zip', '', 'Café'],
  ])('fileStem(%j, %j) is %j', (name, fallback, out) => {
    expect(fileStem(name, fallback)).toBe(out);
  });

  it('keeps a short extension and cuts whole characters only', () => {
    expect(fileNameWithExtension(' my:kit.json ', 'x')).toBe('my_kit.json');
    expect(fileNameWithExtension('.json', 'x')).toBe('x.json');
    expect(cutToBytes('aé€', 4)).toBe('aé');
  });

  it('cuts sound names to 16 UTF-8 bytes, whole characters only', () => {
    expect(cutToBytes('abcdefghijklmnopqrst', 16)).toBe('abcdefghijklmnop');
    expect(cutToBytes('ééééééééé', 16)).toBe('éééééééé');
    expect(cutToBytes('abcdefghijklmno€', 16)).toBe('abcdefghijklmno');
  });
});
