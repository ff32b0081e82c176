// Web MIDI's answers in the app's page through kestrin-headless: the same cases the simulated
// access passes, run in the page over the bridge and the native MIDI plugin.
import { describe, expect, it } from 'vitest';
import { MIDI_CASES } from '../test-support/sampler/midiContract';
import { bundleScript, headlessSuite } from './fixtures';

declare const window: { __midiContract: { run(name: string): Promise<string[]> } };

const suite = headlessSuite();
let loaded: Promise<unknown> | undefined;

describe("web MIDI's answers: kestrin-headless", () => {
  it.each(MIDI_CASES.map((c) => [c.name] as const))('%s', async (name) => {
    // Evaluated rather than added as a script: the app's security policy allows no inline one.
    loaded ??= bundleScript('pages/midiContract.ts').then((script) => suite.page.evaluate(script));
    await loaded;
    expect(await suite.page.evaluate((n) => window.__midiContract.run(n), name)).toEqual([]);
  });
});
