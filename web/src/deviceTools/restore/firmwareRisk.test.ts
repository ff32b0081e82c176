// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { firmwareRisk, sameRisk } from './firmwareRisk';

describe('firmwareRisk', () => {
  const cases: [string | null, string | null, string][] = [
    ['2.0.0', '1.4.1', 'newerMajor 2.0.0 1.4.1'],
    ['1.5', '1.4.1', 'newer 1.5.0 1.4.1'],
    ['1.4.1', '1.4.1', 'none'],
    ['1.4.0', '1.4.1', 'none'],
    [' 1.4.2 beta', '1.4.1', 'newer 1.4.2 1.4.1'],
    ['v2', '1.4.1', 'none'],
    ['2.0.0', null, 'none'],
  ];
  it.each(cases)('%s onto %s', (backup, device, expected) => {
    const r = firmwareRisk(backup, device);
    expect(r.level === 'none' ? 'none' : `${r.level} ${r.backupVersion} ${r.deviceVersion}`).toBe(
      expected,
    );
  });

  it('accepts only the very risk that was shown', () => {
    const shown = firmwareRisk('1.5', '1.4.1');
    expect(sameRisk(shown, firmwareRisk('1.5.0', '1.4.1'))).toBe(true);
    expect(sameRisk(shown, firmwareRisk('1.6', '1.4.1'))).toBe(false);
    expect(sameRisk(shown, null)).toBe(false);
  });
});
