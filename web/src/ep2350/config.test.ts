// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  assignSampleSlots,
  checkConfig,
  checkConfigText,
  formatConfig,
  protectedReason,
  type Finding,
} from './config';
import { scanJson } from './jsonScan';

const sample = (extra: Record<string, unknown> = {}) => ({
  file: 'a.wav',
  playmode: 'oneshot',
  ...extra,
});
const preset = (list: unknown[], extra: Record<string, unknown> = {}) => ({ list, ...extra });
const S = { effect: 'SAMPLE' };

const findings = (value: unknown, availableFiles?: string[]) => {
  const r = checkConfig(value, { availableFiles });
  return [...r.errors, ...r.warnings];
};
const pick = (all: Finding[], code: string) => all.filter((f) => f.code === code);

describe('the config check', () => {
  // [name, config, code, severity, path, message (exact) or undefined]
  const cases: [string, unknown, string, 'error' | 'warning', string, string?][] = [
    [
      'not an object',
      [1],
      'config-not-object',
      'error',
      '',
      'config.json must contain a single JSON object.',
    ],
    [
      'name not text',
      { name: 3, samples: [] },
      'config-name-not-string',
      'error',
      'name',
      '"name" must be text.',
    ],
    ['empty object', {}, 'config-empty', 'warning', ''],
    ['samples not array', { samples: {} }, 'samples-not-array', 'error', 'samples'],
    ['samples empty', { samples: [] }, 'samples-empty', 'warning', 'samples'],
    [
      'five samples',
      { samples: [1, 2, 3, 4, 5].map((n) => sample({ file: `${n}.wav` })) },
      'samples-too-many',
      'error',
      'samples',
      'The device has 4 sample slots; this config has 5 entries.',
    ],
    ['entry not object', { samples: ['x'] }, 'sample-not-object', 'error', 'samples[0]'],
    [
      'pos text',
      { samples: [sample({ pos: '1' })] },
      'sample-pos-not-integer',
      'error',
      'samples[0].pos',
    ],
    [
      'pos 4',
      { samples: [sample({ pos: 4 })] },
      'sample-pos-out-of-range',
      'error',
      'samples[0].pos',
      '"pos" must be 0 to 3; this is 4.',
    ],
    [
      'pos twice',
      { samples: [sample({ pos: 1 }), sample({ pos: 1, file: 'b.wav' })] },
      'sample-pos-duplicate',
      'error',
      'samples[1].pos',
      'Slot 1 is already claimed by samples[0].',
    ],
    [
      'no file',
      { samples: [{ playmode: 'hold' }] },
      'sample-file-missing',
      'error',
      'samples[0].file',
    ],
    [
      'absolute',
      { samples: [sample({ file: '/a.wav' })] },
      'sample-file-absolute',
      'error',
      'samples[0].file',
    ],
    [
      'drive letter',
      { samples: [sample({ file: 'C:a.wav' })] },
      'sample-file-absolute',
      'error',
      'samples[0].file',
      'A drive letter cannot be used; sample paths are relative to the volume root.',
    ],
    [
      'dots and a backslash',
      { samples: [sample({ file: '..\\kick.wav' })] },
      'sample-file-escapes-volume',
      'error',
      'samples[0].file',
    ],
    [
      'empty segment',
      { samples: [sample({ file: 'a//b.wav' })] },
      'sample-file-empty-segment',
      'error',
      'samples[0].file',
    ],
    [
      'backslash',
      { samples: [sample({ file: 'd\\a.wav' })] },
      'sample-file-backslash',
      'warning',
      'samples[0].file',
    ],
    [
      'not wav',
      { samples: [sample({ file: 'a.mp3' })] },
      'sample-file-not-wav',
      'warning',
      'samples[0].file',
    ],
    [
      'no playmode',
      { samples: [{ file: 'a.wav' }] },
      'sample-playmode-missing',
      'error',
      'samples[0].playmode',
    ],
    [
      'bad playmode',
      { samples: [sample({ playmode: 'loop' })] },
      'sample-playmode-unknown',
      'error',
      'samples[0].playmode',
    ],
    ['presets not array', { presets: 1 }, 'presets-not-array', 'error', 'presets'],
    [
      'five presets',
      { presets: [1, 2, 3, 4, 5].map(() => preset([S])) },
      'presets-too-many',
      'error',
      'presets',
    ],
    ['preset not object', { presets: [null] }, 'preset-not-object', 'error', 'presets[0]'],
    [
      'preset pos',
      { presets: [preset([S], { pos: 1.5 })] },
      'preset-pos-not-integer',
      'error',
      'presets[0].pos',
    ],
    [
      'preset pos 9',
      { presets: [preset([S], { pos: 9 })] },
      'preset-pos-out-of-range',
      'error',
      'presets[0].pos',
    ],
    [
      'preset pos twice',
      { presets: [preset([S], { pos: 0 }), preset([S], { pos: 0 })] },
      'preset-pos-duplicate',
      'error',
      'presets[1].pos',
      'Slot 0 is already claimed by presets[0].',
    ],
    [
      'comment not text',
      { presets: [preset([S], { comment: 1 })] },
      'preset-text-not-string',
      'error',
      'presets[0].comment',
      '"comment" must be text.',
    ],
    ['no list', { presets: [{}] }, 'preset-list-missing', 'error', 'presets[0].list'],
    ['empty list', { presets: [preset([])] }, 'preset-list-empty', 'error', 'presets[0].list'],
    [
      '17 rows',
      { presets: [preset([...new Array(16).fill({ effect: 'LOWPASS' }), S])] },
      'preset-chain-too-long',
      'warning',
      'presets[0].list',
    ],
    [
      'two delays',
      { presets: [preset([{ effect: 'DELAY' }, { effect: 'DELAY' }, S])] },
      'effect-singleton-repeated',
      'warning',
      'presets[0].list[1]',
      'DELAY works once per effect chain.',
    ],
    [
      'no sample row, with samples',
      { samples: [sample()], presets: [preset([{ effect: 'RING' }])] },
      'preset-no-sample-row',
      'warning',
      'presets[0].list',
      'This config loads samples, but this preset has no { "effect": "SAMPLE" } row, so none of them will play on this slot.',
    ],
    [
      'no sample row',
      { presets: [preset([{ effect: 'RING' }])] },
      'preset-no-sample-row',
      'warning',
      'presets[0].list',
      'Without a { "effect": "SAMPLE" } row no sound is generated.',
    ],
    [
      'two sample rows',
      { presets: [preset([S, S])] },
      'preset-multiple-sample-rows',
      'warning',
      'presets[0].list',
    ],
    [
      'sample first',
      { presets: [preset([S, { effect: 'RING' }])] },
      'preset-sample-row-not-last',
      'warning',
      'presets[0].list',
    ],
    [
      'row not object',
      { presets: [preset([3, S])] },
      'effect-row-not-object',
      'error',
      'presets[0].list[0]',
    ],
    [
      'row without effect',
      { presets: [preset([{ cutoff: 1 }, S])] },
      'effect-name-missing',
      'error',
      'presets[0].list[0].effect',
    ],
    [
      'lower-case effect',
      { presets: [preset([{ effect: 'delay', time: 9 }, S])] },
      'effect-name-case',
      'warning',
      'presets[0].list[0].effect',
      'Effect names are uppercase on the device.  "delay" should probably be "DELAY".',
    ],
    [
      'unknown effect',
      { presets: [preset([{ effect: 'FLANGER' }, S])] },
      'effect-unknown',
      'warning',
      'presets[0].list[0].effect',
    ],
    [
      'equaliser',
      { presets: [preset([{ effect: 'EQUALISER' }, S])] },
      'effect-generation-specific',
      'warning',
      'presets[0].list[0]',
      'EQUALISER may not work on every EP-2350: a ting may not have it.',
    ],
    [
      'bus text',
      { presets: [preset([{ effect: 'RING', BUS: '1' }, S])] },
      'bus-not-integer',
      'error',
      'presets[0].list[0].BUS',
    ],
    [
      'bus 3',
      { presets: [preset([{ effect: 'RING', BUS: 3 }, S])] },
      'bus-out-of-range',
      'warning',
      'presets[0].list[0].BUS',
      'Only BUS 1 and 2 are documented; this is 3.',
    ],
    [
      'param with a suggestion',
      { presets: [preset([{ effect: 'DELAY', wet: 0.5 }, S])] },
      'param-unknown',
      'warning',
      'presets[0].list[0].wet',
      '"wet" is not a documented parameter of DELAY.  Did you mean "wet-level"?  It will be written unchanged.',
    ],
    [
      'param without a suggestion',
      { presets: [preset([{ effect: 'RING', zap: 1 }, S])] },
      'param-unknown',
      'warning',
      'presets[0].list[0].zap',
      '"zap" is not a documented parameter of RING.  It will be written unchanged.',
    ],
    [
      'equaliser case',
      { presets: [preset([{ effect: 'EQUALISER', CUTOFF: 0.5 }, S])] },
      'param-case',
      'warning',
      'presets[0].list[0].CUTOFF',
      'This parameter is usually spelt "cutoff".  I am not sure which casing the mic expects.',
    ],
    [
      'param text',
      { presets: [preset([{ effect: 'RING', mix: '1' }, S])] },
      'param-not-number',
      'error',
      'presets[0].list[0].mix',
      'RING "mix" must be a number.',
    ],
    [
      'delay time 1.3',
      { presets: [preset([{ effect: 'DELAY', time: 1.3 }, S])] },
      'param-out-of-range',
      'warning',
      'presets[0].list[0].time',
      'DELAY "time" is documented as 0 to 1.2; this is 1.3.',
    ],
    [
      'handle not object',
      { presets: [preset([S], { handle: 1 })] },
      'modulation-not-object',
      'error',
      'presets[0].handle',
      '"handle" must be an object.',
    ],
    [
      'row and target',
      {
        presets: [
          preset([S], {
            handle: { row: 0, target: 'lfo', param: 'level', depth: 1 },
            lfo: { row: 0, param: 'level' },
          }),
        ],
      },
      'modulation-row-and-target',
      'error',
      'presets[0].handle',
    ],
    [
      'no destination',
      { presets: [preset([S], { shake: { param: 'level', depth: 1 } })] },
      'modulation-no-destination',
      'error',
      'presets[0].shake',
    ],
    [
      'row text',
      { presets: [preset([S], { handle: { row: 'a', param: 'level', depth: 1 } })] },
      'modulation-row-not-integer',
      'error',
      'presets[0].handle.row',
    ],
    [
      'row 5 of 3',
      {
        presets: [
          preset([{ effect: 'RING' }, { effect: 'LOWPASS' }, S], {
            handle: { row: 5, param: 'mix', depth: 1 },
          }),
        ],
      },
      'modulation-row-out-of-bounds',
      'error',
      'presets[0].handle.row',
      '"row" is 5 but the effect list has 3 rows (0-2).',
    ],
    [
      'target other',
      { presets: [preset([S], { handle: { target: 'x', param: 'speed', depth: 1 } })] },
      'modulation-target-unknown',
      'error',
      'presets[0].handle.target',
    ],
    [
      'lfo on itself',
      { presets: [preset([S], { lfo: { target: 'lfo', param: 'speed' } })] },
      'modulation-lfo-self-target',
      'error',
      'presets[0].lfo.target',
    ],
    [
      'no lfo block',
      { presets: [preset([S], { handle: { target: 'lfo', param: 'speed', depth: 1 } })] },
      'modulation-target-missing-lfo',
      'error',
      'presets[0].handle.target',
    ],
    [
      'shake to lfo',
      {
        presets: [
          preset([S], {
            shake: { target: 'lfo', param: 'speed', depth: 1 },
            lfo: { row: 0, param: 'level' },
          }),
        ],
      },
      'modulation-target-undocumented-source',
      'warning',
      'presets[0].shake.target',
    ],
    [
      'no param',
      { presets: [preset([S], { handle: { row: 0, depth: 1 } })] },
      'modulation-param-missing',
      'error',
      'presets[0].handle.param',
    ],
    [
      'param number',
      { presets: [preset([S], { handle: { row: 0, param: 2, depth: 1 } })] },
      'modulation-param-not-string',
      'error',
      'presets[0].handle.param',
    ],
    [
      'param not of the row',
      { presets: [preset([S], { handle: { row: 0, param: 'mix', depth: 1 } })] },
      'modulation-param-unknown',
      'warning',
      'presets[0].handle.param',
      '"mix" is not a documented parameter of SAMPLE at row 0.',
    ],
    [
      'param not of the lfo',
      {
        presets: [
          preset([S], {
            handle: { target: 'lfo', param: 'rate', depth: 1 },
            lfo: { row: 0, param: 'level' },
          }),
        ],
      },
      'modulation-param-unknown',
      'warning',
      'presets[0].handle.param',
      '"rate" is not a documented LFO parameter (speed, depth, phase, mpy).',
    ],
    [
      'depth text',
      { presets: [preset([S], { handle: { row: 0, param: 'level', depth: 'x' } })] },
      'modulation-depth-not-number',
      'error',
      'presets[0].handle.depth',
    ],
    [
      'no depth',
      { presets: [preset([S], { handle: { row: 0, param: 'level' } })] },
      'modulation-depth-missing',
      'warning',
      'presets[0].handle.depth',
      '"handle" has no "depth", so it will not change anything.',
    ],
    [
      'lfo shape',
      { presets: [preset([S], { lfo: { row: 0, param: 'level', shape: 'tri' } })] },
      'lfo-shape-unknown',
      'error',
      'presets[0].lfo.shape',
    ],
    [
      'lfo speed',
      { presets: [preset([S], { lfo: { row: 0, param: 'level', speed: 'fast' } })] },
      'lfo-speed-not-number',
      'error',
      'presets[0].lfo.speed',
      'LFO "speed" must be a number.',
    ],
    [
      'lfo mpy',
      { presets: [preset([S], { lfo: { row: 0, param: 'level', mpy: null } })] },
      'lfo-mpy-not-number',
      'error',
      'presets[0].lfo.mpy',
    ],
    [
      'lfo field on handle',
      { presets: [preset([S], { handle: { row: 0, param: 'level', depth: 1, phase: 0 } })] },
      'modulation-lfo-field-on-non-lfo',
      'warning',
      'presets[0].handle.phase',
      '"phase" is an LFO field and has no documented effect on "handle".',
    ],
    [
      'trigger text',
      { presets: [preset([S], { trigger: 0 })] },
      'trigger-not-object',
      'error',
      'presets[0].trigger',
    ],
    [
      'trigger without row',
      { presets: [preset([S], { trigger: {} })] },
      'trigger-row-not-integer',
      'error',
      'presets[0].trigger.row',
    ],
    [
      'trigger row 2',
      { presets: [preset([S], { trigger: { row: 2 } })] },
      'trigger-row-out-of-bounds',
      'error',
      'presets[0].trigger.row',
      '"trigger" points at row 2 but the effect list has 1 rows.',
    ],
    [
      'trigger at ring',
      { presets: [preset([{ effect: 'RING' }, S], { trigger: { row: 0 } })] },
      'trigger-row-not-sample',
      'warning',
      'presets[0].trigger.row',
      'Every published preset points "trigger" at its SAMPLE row; row 0 is RING.',
    ],
    [
      'trigger at a broken row',
      { presets: [preset([7, S], { trigger: { row: 0 } })] },
      'trigger-row-not-sample',
      'warning',
      'presets[0].trigger.row',
      'Every published preset points "trigger" at its SAMPLE row; row 0 is unreadable.',
    ],
  ];

  it.each(cases)('%s', (_name, config, code, severity, path, message) => {
    const found = pick(findings(config), code);
    expect(found.length).toBeGreaterThan(0);
    expect(found[0]).toMatchObject({ severity, path });
    if (message !== undefined) expect(found[0].message).toBe(message);
  });

  it('checks sample files against the volume, and still hands the config back', () => {
    const config = { samples: [sample({ file: './Kick.WAV' }), sample({ file: 'gone.wav' })] };
    const r = checkConfig(config, { availableFiles: ['kick.wav'] });
    expect(r.valid).toBe(false);
    expect(r.errors).toEqual([
      {
        severity: 'error',
        code: 'sample-file-missing-on-volume',
        path: 'samples[1].file',
        message: '"gone.wav" is not on the volume, so this slot would have nothing to play.',
      },
    ]);
    expect(r.config).toBe(config);
    // Any other error takes the config away.
    expect(checkConfig({ ...config, name: 1 }, { availableFiles: [] }).config).toBeUndefined();
  });

  it('gives a fifth entry without pos the exhausted-slots error as well', () => {
    const all = findings({ samples: [1, 2, 3, 4, 5].map((n) => sample({ file: `${n}.wav` })) });
    expect(pick(all, 'sample-slots-exhausted').map((f) => f.path)).toEqual(['samples[4]']);
  });

  it('does not check the parameters of an effect it only recognises in upper case', () => {
    const all = findings({ presets: [preset([{ effect: 'delay', time: 9, BUS: 4 }, S])] });
    expect(all.map((f) => f.code).sort()).toEqual(['bus-out-of-range', 'effect-name-case']);
  });

  it('range-checks an equaliser parameter found without regard to case', () => {
    const all = findings({ presets: [preset([{ effect: 'EQUALISER', GAIN: 1.5 }, S])] });
    expect(pick(all, 'param-out-of-range')[0].message).toBe(
      'EQUALISER "GAIN" is documented as -1 to 1; this is 1.5.',
    );
  });

  it('widens ranges by a hair and says nothing more of an empty chain', () => {
    expect(findings({ presets: [preset([{ effect: 'DELAY', time: 1.2000000001 }, S])] })).toEqual(
      [],
    );
    const empty = findings({ presets: [preset([], { handle: 1, trigger: 'x' })] });
    expect(empty.map((f) => f.code)).toEqual(['preset-list-empty']);
  });

  it('reports only the first path rule a sample path breaks', () => {
    const all = findings({ samples: [sample({ file: '/..//x.mp3' })] });
    expect(all.map((f) => f.code)).toEqual(['sample-file-absolute']);
  });

  it('passes a clean config with nothing to say', () => {
    const r = checkConfigText(
      formatConfig({
        name: 'Pack',
        samples: [sample({ pos: 0 })],
        presets: [preset([{ effect: 'DELAY', time: 0.5, BUS: 1 }, S], { trigger: { row: 1 } })],
      }),
      { availableFiles: ['a.wav'] },
    );
    expect(r).toMatchObject({ valid: true, errors: [], warnings: [] });
    expect(r.config?.name).toBe('Pack');
  });

  it('turns a fault inside the check into one error', () => {
    const hostile = {
      get samples(): unknown {
        throw new Error('boom');
      },
    };
    expect(checkConfig(hostile).errors).toEqual([
      {
        severity: 'error',
        code: 'config-unprocessable',
        path: '',
        message: 'This config could not be checked, so it will not be written: boom',
      },
    ]);
  });
});

describe('reading config text', () => {
  it('points a caret at the fault, from our own offsets', () => {
    const r = checkConfigText('{\n  "name": "x",\n  "samples": [1,]\n}');
    expect(r.errors).toHaveLength(1);
    expect(r.errors[0].path).toBe('line 3, column 17');
    expect(r.errors[0].message).toBe(
      'config.json is not valid JSON at line 3, column 17: Unexpected character "]" at position 33\n' +
        '  "samples": [1,]\n' +
        '                ^',
    );
  });

  it('cuts a long line 40 characters before the fault and moves the caret with it', () => {
    const text = `{"name": "${'a'.repeat(100)}" "x": 1}`;
    const r = checkConfigText(text);
    const [, excerpt, caret] = r.errors[0].message.split('\n');
    const position = text.indexOf('" "') + 2;
    expect(excerpt).toBe(`...${text.slice(position - 40, position + 40)}`);
    expect(caret).toBe(`${' '.repeat(43)}^`);
    expect(excerpt[caret.length - 1]).toBe('"');
  });

  it('gives the short form when the fault is past the end of the text', () => {
    expect(checkConfigText('{"a": [1, 2').errors[0]).toEqual({
      severity: 'error',
      code: 'config-invalid-json',
      path: '',
      message:
        "config.json is not valid JSON: Unexpected end of input; expected ',' or ']' after an array element at position 11",
    });
  });

  it.each([
    ['{}', null],
    ['{"a":[1,-2.5e3,true,false,null,{"b":"\\u00e9\\n"}]}', null],
    ['{"a" 1}', 5],
    ["{'a':1}", 1],
    ['[1 2]', 3],
    ['{"a":01}', 6],
    ['"\\x"', 1],
    ['{} x', 3],
    ['', 0],
    ['"a\u0001"', 2],
    ['[-x]', 2],
    [`[${'9'.repeat(500)}]`, null],
  ])('scans %j like JSON.parse', (text, position) => {
    const fault = scanJson(text);
    expect(fault?.position ?? null).toBe(position);
    let parsed = true;
    try {
      JSON.parse(text);
    } catch {
      parsed = false;
    }
    expect(parsed).toBe(position === null);
  });
});

describe('the config helpers', () => {
  it('formats with two spaces and one newline', () => {
    expect(formatConfig({ samples: [{ file: '1.wav', playmode: 'hold', pos: 0 }] })).toBe(
      '{\n  "samples": [\n    {\n      "file": "1.wav",\n      "playmode": "hold",\n      "pos": 0\n    }\n  ]\n}\n',
    );
    expect(formatConfig({})).toBe('{}\n');
  });

  it('assigns slots: explicit positions first, the rest in order, odd positions not shown', () => {
    const a = { file: 'a', pos: 2 };
    const b = { file: 'b' };
    const c = { file: 'c', pos: 2 };
    const d = { file: 'd', pos: 7 };
    const e = { file: 'e' };
    expect(assignSampleSlots([b, a, c, d, 'x', e])).toEqual([b, e, a, undefined]);
    expect(assignSampleSlots(undefined)).toEqual([undefined, undefined, undefined, undefined]);
  });

  it.each([
    [
      'config.json',
      "config.json is the file the device boots from, so it's never overwritten with a sample or deleted.",
    ],
    [
      'Sub\\CONFIG.JSON',
      "config.json is the file the device boots from, so it's never overwritten with a sample or deleted.",
    ],
    ['KSSTMP.tmp', '"ksstmp.tmp" is a name used while writing, so it cannot be a sample.'],
    [
      './3_.WAV',
      '"3_.wav" is a factory sample. Factory samples are left alone until their behaviour is confirmed on hardware.',
    ],
    ['notes.TXT', '"notes.TXT" is not a WAV, so it is never overwritten or deleted.'],
    ['5_.wav', undefined],
    ['kick.WAV', undefined],
  ])('protects %s', (name, reason) => {
    expect(protectedReason(name)).toBe(reason);
  });
});
