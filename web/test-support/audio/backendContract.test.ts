// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { BACKEND_CASES } from './backendContract';
import { fakeAudioBackend } from './fakeAudioBackend';

describe("the audio backend's answers: the Node stand-in", () => {
  it.each(BACKEND_CASES.map((c) => [c.name, c] as const))('%s', async (_, c) => {
    expect(await c.run(fakeAudioBackend(), 'stand-in')).toEqual([]);
  });
});
