// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { SetLoadResult } from '../../projects/sets/load';
import { loadSummary } from './summary';

const base: SetLoadResult = {
  deviceModel: 'EP-133',
  pushed: 3,
  skippedMissing: [],
  lastSlot: 'P03',
  sampleAdjustments: [],
  samplesNotSent: [],
  backups: [],
};

describe('the Set Loaded summary', () => {
  it.each([
    ['a plain load', {}, 'Loaded 3 projects into P01 to P03.'],
    [
      'one member skipped and one project kept',
      { skippedMissing: ['x'], backups: [{} as never] },
      'Loaded 3 projects into P01 to P03. 1 project is no longer in your Library and was skipped. The project it replaced is kept in your Library.',
    ],
  ])('%s', (_case, extra, text) => {
    expect(loadSummary({ ...base, ...extra }, 'EP-133')).toBe(text);
  });

  it('names the sounds whose settings changed and those not sent', () => {
    const text = loadSummary(
      {
        ...base,
        sampleAdjustments: [{ soundId: 300, name: 'kick', changes: ['pan set to 0'] }],
        samplesNotSent: [{ soundId: 301, name: 'pad', reason: 'It is too long. More text.' }],
      },
      'EP-133',
    );
    expect(text).toContain('kick (pan set to 0)');
    expect(text).toContain("I didn't send 1 sample (pad). It is too long.");
  });
});
