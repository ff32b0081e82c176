// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { previewReporter } from './previewUsage';

describe('the preview report', () => {
  it('is sent at most once per 10 s', () => {
    const sent: number[] = [];
    let now = 1_000;
    const report = previewReporter(
      () => sent.push(now),
      () => now,
    );
    const at = (t: number) => ((now = t), report());
    expect([at(1_000), at(5_000), at(10_999), at(11_000), at(20_999), at(21_000)]).toEqual([
      true,
      false,
      false,
      true,
      false,
      true,
    ]);
    expect(sent).toEqual([1_000, 11_000, 21_000]);
  });
});
