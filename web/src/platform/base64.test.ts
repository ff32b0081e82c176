// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fromBase64, toBase64 } from './base64';

describe('base64', () => {
  it('agrees with the platform encoder on every tail length and all byte values', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    for (const n of [0, 1, 2, 3, 4, 5, 6, 255, 256]) {
      const bytes = all.subarray(0, n);
      const text = toBase64(bytes);
      expect(text).toBe(btoa(String.fromCharCode(...bytes)));
      expect(Array.from(fromBase64(text))).toEqual(Array.from(bytes));
    }
  });
});
