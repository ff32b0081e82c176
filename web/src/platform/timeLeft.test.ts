// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { WORKING_OUT_TIME_LEFT, secondsLeft, timeLeftText } from './timeLeft';

describe('the time left beside a progress bar', () => {
  it.each([
    {
      case: 'too early in percent',
      elapsedMs: 60_000,
      fraction: 0.04,
      text: WORKING_OUT_TIME_LEFT,
    },
    { case: 'too early in time', elapsedMs: 4_000, fraction: 0.5, text: WORKING_OUT_TIME_LEFT },
    {
      case: 'half way after 30 s',
      elapsedMs: 30_000,
      fraction: 0.5,
      text: 'Less than a minute left',
    },
    {
      case: 'a quarter after 20 s',
      elapsedMs: 20_000,
      fraction: 0.25,
      text: 'About a minute left',
    },
    { case: 'a tenth after 60 s', elapsedMs: 60_000, fraction: 0.1, text: 'About 9 minutes left' },
    {
      case: 'a twentieth after 5 min',
      elapsedMs: 300_000,
      fraction: 0.05,
      text: 'This could take a while',
    },
    {
      case: 'a broken fraction',
      elapsedMs: 60_000,
      fraction: Number.NaN,
      text: WORKING_OUT_TIME_LEFT,
    },
  ])('$case: $text', ({ elapsedMs, fraction, text }) => {
    expect(timeLeftText(secondsLeft(elapsedMs, fraction))).toBe(text);
  });
});
