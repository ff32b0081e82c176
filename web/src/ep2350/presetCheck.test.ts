// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { blocksWriting, checkEditorConfig, safeProfile } from './presetCheck';

const withPreset = (preset: unknown, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ ...extra, presets: [preset] });
const chain = (list: unknown[], more: Record<string, unknown> = {}) =>
  withPreset({ pos: 0, list, ...more });
const SAMPLE = { effect: 'SAMPLE' };

describe('the editor check', () => {
  it.each([
    ['{', true, 'invalid:json:', /^The config is not valid JSON: /],
    ['[]', true, 'invalid:root:', 'The config must be a JSON object.'],
    ['{"samples":{}}', false, 'invalid:samples-type:samples', 'samples must be a list.'],
    [
      JSON.stringify({ samples: [1, 2, 3, 4, 5] }),
      false,
      'invalid:samples-count:samples',
      'There are more than four samples.',
    ],
    [
      '{"samples":[3]}',
      false,
      'invalid:sample-type:samples[0]',
      'A sample entry must be an object.',
    ],
    [
      '{"samples":[{"pos":4}]}',
      false,
      'invalid:sample-pos:samples[0].pos',
      'pos must be a whole number from 0 to 3.',
    ],
    [
      '{"samples":[{"pos":1},{"pos":1}]}',
      false,
      'invalid:sample-pos-duplicate:samples[1].pos',
      'Two samples use pos 1.',
    ],
    [
      '{"samples":[{"duck":1}]}',
      false,
      'unverified:sample-duck:samples[0].duck',
      'duck has not been proven on this firmware build.',
    ],
    [
      '{"samples":[{"gain":1}]}',
      false,
      'unverified:sample-key:samples[0].gain',
      '"gain" is not a known sample field.',
    ],
    ['{"presets":{}}', false, 'invalid:presets-type:presets', 'presets must be a list.'],
    [
      JSON.stringify({ presets: [{}, {}, {}, {}, {}].map(() => ({ list: [SAMPLE] })) }),
      false,
      'invalid:presets-count:presets',
      'There are more than four presets.',
    ],
    ['{"presets":[1]}', false, 'invalid:preset-type:presets[0]', 'A preset must be an object.'],
    [
      withPreset({ pos: 1.5, list: [SAMPLE] }),
      false,
      'invalid:preset-pos:presets[0].pos',
      'pos must be a whole number from 0 to 3.',
    ],
    [
      JSON.stringify({
        presets: [
          { pos: 2, list: [] },
          { pos: 2, list: [] },
        ],
      }),
      false,
      'invalid:preset-pos-duplicate:presets[1].pos',
      'Two presets use pos 2.',
    ],
    [
      withPreset({ pos: 0 }),
      false,
      'invalid:list-type:presets[0].list',
      'A preset needs a list of effects.',
    ],
    [
      chain(Array.from({ length: 17 }, () => ({ effect: 'LOWPASS' }))),
      false,
      'invalid:row-limit:presets[0].list',
      'More than 16 rows has not been tested.',
    ],
    [
      chain([{ cutoff: 1 }]),
      false,
      'invalid:row-type:presets[0].list[0]',
      'Each row must be an object with an effect name.',
    ],
    [
      chain([{ effect: 'EQUALISER' }]),
      false,
      'unverified:effect:presets[0].list[0].effect',
      'EQUALISER has not been proven on this firmware build.',
    ],
    [
      chain([{ effect: 'SAMPLE', BUS: 3 }]),
      false,
      'unverified:bus:presets[0].list[0].BUS',
      'BUS 3 has not been proven on this firmware build.',
    ],
    [
      chain([{ effect: 'SAMPLE', BUS: 1.5 }]),
      false,
      'invalid:bus-type:presets[0].list[0].BUS',
      'BUS must be a whole number.',
    ],
    [
      chain([{ effect: 'LOWPASS', cutoff: 'half' }]),
      false,
      'invalid:param-type:presets[0].list[0].cutoff',
      'cutoff must be a number.',
    ],
    [
      chain([{ effect: 'LOWPASS', q: 1 }]),
      false,
      'unverified:param:presets[0].list[0].q',
      'LOWPASS q has not been proven on this firmware build.',
    ],
    [
      chain([{ effect: 'DELAY', time: 1.15 }]),
      false,
      'unverified:delay-time:presets[0].list[0].time',
      'DELAY time over 1.1 is disputed.',
    ],
    [
      chain([{ effect: 'REVERB' }, { effect: 'reverb' }]),
      false,
      'invalid:repeat:presets[0].list',
      'REVERB can only be used once in a chain.',
    ],
    [
      chain([{ effect: 'LOWPASS' }]),
      true,
      'no-op:no-sample-row:presets[0].list',
      'This preset has no SAMPLE row, so samples will not play on it.',
    ],
    [
      chain([SAMPLE, { effect: 'LOWPASS' }]),
      false,
      'style:sample-not-last:presets[0].list[0]',
      'Effects after SAMPLE also process the sample.',
    ],
    [
      chain([SAMPLE], { shake: 2 }),
      false,
      'invalid:routing-type:presets[0].shake',
      'shake must be an object.',
    ],
    [
      chain([SAMPLE], { lfo: { speed: 'fast' } }),
      false,
      'invalid:routing-number:presets[0].lfo.speed',
      'speed must be a number.',
    ],
    [
      chain([SAMPLE], { lfo: { mpy: 2 } }),
      false,
      'unverified:mpy:presets[0].lfo.mpy',
      'mpy is undocumented.',
    ],
    [
      chain([SAMPLE], { handle: { curve: 1 } }),
      false,
      'unverified:routing-key:presets[0].handle.curve',
      '"curve" is not a known modulation field.',
    ],
    [
      chain([SAMPLE], { handle: { row: 7 } }),
      false,
      'unverified:routing-row:presets[0].handle.row',
      'handle points at row 7, which does not exist.',
    ],
    [
      chain([{ effect: 'LOWPASS' }, SAMPLE], { handle: { row: 0, param: 'mix' } }),
      false,
      'no-op:routing-param:presets[0].handle.param',
      'LOWPASS has no mix to modulate.',
    ],
    [
      chain([{ effect: 'LOWPASS', cutoff: 0.8 }, SAMPLE], {
        handle: { row: 0, param: 'cutoff', depth: 0.4 },
      }),
      false,
      'style:depth-range:presets[0].handle.depth',
      'Base plus depth reaches 1.2, past the cutoff range on purpose or by mistake.',
    ],
    [
      chain([SAMPLE], { trigger: { row: 'a' } }),
      false,
      'invalid:trigger-type:presets[0].trigger',
      'trigger must name a row.',
    ],
    [
      chain([SAMPLE], { trigger: { row: 3 } }),
      false,
      'unverified:routing-row:presets[0].trigger.row',
      'trigger points at row 3, which does not exist.',
    ],
    [
      chain([{ effect: 'RING' }, SAMPLE], { trigger: { row: 0 } }),
      false,
      'no-op:trigger-not-sample:presets[0].trigger.row',
      'trigger points at RING, not a SAMPLE row, so the sample may not play.',
    ],
  ])('%s raises %s', (text, playsSample, key, message) => {
    const issues = checkEditorConfig(text, playsSample);
    const found = issues.find((i) => i.key === key);
    expect(found, JSON.stringify(issues)).toBeDefined();
    expect(found!.message).toMatch(message);
  });

  it('passes a starter-shaped preset without a single issue', () => {
    const text = chain([{ effect: 'DELAY', time: 1.1, echo: 0.2, BUS: 2 }, SAMPLE], {
      name: 'OK',
      handle: { row: 0, param: 'echo', depth: 0.5 },
      trigger: { row: 1 },
    });
    expect(checkEditorConfig(text, true)).toEqual([]);
  });

  it('blocks writing only on invalid or harmful issues', () => {
    expect(blocksWriting(checkEditorConfig(chain([{ effect: 'EQUALISER' }, SAMPLE]), true))).toBe(
      false,
    );
    expect(
      blocksWriting(checkEditorConfig(chain([{ effect: 'LOWPASS', cutoff: 'x' }]), false)),
    ).toBe(true);
  });

  it.each([
    [undefined, undefined, 'The firmware build has not been stated.'],
    ['1.2.3', 'unknown', 'The firmware build has not been stated.'],
    ['1.2.3', 'unconfirmed', 'The firmware may have changed since its build was stated.'],
    ['1.2.3', 'stated', 'Nothing has been tested on 1.2.3 yet.'],
  ] as const)('states why settings are held back for build %s (%s)', (build, status, reason) => {
    expect(safeProfile(build, status).reason).toBe(reason);
  });
});
