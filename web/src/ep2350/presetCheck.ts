// The preset editor's check of the config it would write, against what is known about the mic's
// firmware: "invalid" and "harmful" block the write, "unverified" needs the user's
// acknowledgement, "no-op" and "style" are notes. Until a firmware build is tested only what every
// source agrees on is offered, so everything else is at least unverified.
import { EFFECTS, SLOT_COUNT, type JsonObject } from './config';
import { isObject } from './presetDoc';

export type IssueClass = 'invalid' | 'harmful' | 'unverified' | 'no-op' | 'style';

export interface EditorIssue {
  class: IssueClass;
  code: string;
  path: string;
  message: string;
  key: string;
}

export interface OfferedParam {
  name: string;
  min: number;
  max: number;
}

export interface Profile {
  kind: 'safe';
  build: string | null;
  proven: ReadonlySet<string>;
  harmful: ReadonlySet<string>;
  reason: string;
}

export const OFFERED_EFFECTS = [
  'BALANCE',
  'DELAY',
  'DIST',
  'HARMONY',
  'LOWPASS',
  'HIGHPASS',
  'SAMPLE',
  'REVERB',
  'RING',
  'SSB',
] as const;
export const ROW_LIMIT = 16;
export const OFFERED_BUSES = [1, 2];
const DELAY_TIME_MAX = 1.1;
const ONCE_PER_CHAIN = ['DELAY', 'REVERB', 'HARMONY', 'SSB'];
const SAMPLE_KEYS = ['file', 'playmode', 'pos', 'duck'];
const ROUTING_KEYS = ['row', 'target', 'param', 'depth', 'shape', 'speed', 'phase', 'mpy'];
const ROUTING_NUMBERS = ['depth', 'speed', 'phase', 'row'];

export function safeProfile(
  build: string | null | undefined,
  status: 'unknown' | 'stated' | 'unconfirmed' | undefined,
): Profile {
  const reason =
    !build || !status || status === 'unknown'
      ? 'The firmware build has not been stated.'
      : status === 'unconfirmed'
        ? 'The firmware may have changed since its build was stated.'
        : `Nothing has been tested on ${build} yet.`;
  return { kind: 'safe', build: build ?? null, proven: new Set(), harmful: new Set(), reason };
}

/** The parameters of an effect the editor offers, with the ranges its sliders cover. */
export function offeredParams(effect: string): OfferedParam[] {
  if (!(OFFERED_EFFECTS as readonly string[]).includes(effect)) return [];
  return (EFFECTS[effect]?.params ?? []).map((p) =>
    effect === 'DELAY' && p.name === 'time' ? { ...p, max: DELAY_TIME_MAX } : { ...p },
  );
}

export const isOfferedEffect = (effect: string) =>
  (OFFERED_EFFECTS as readonly string[]).includes(effect);

const isInteger = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const rounded = (n: number) => String(Number(n.toFixed(6)));

class Issues {
  list: EditorIssue[] = [];
  add(cls: IssueClass, code: string, path: string, message: string) {
    this.list.push({ class: cls, code, path, message, key: `${cls}:${code}:${path}` });
  }
}

function checkSamples(samples: unknown, out: Issues) {
  if (samples === undefined) return;
  if (!Array.isArray(samples)) {
    out.add('invalid', 'samples-type', 'samples', 'samples must be a list.');
    return;
  }
  if (samples.length > SLOT_COUNT)
    out.add('invalid', 'samples-count', 'samples', 'There are more than four samples.');
  const seen = new Set<number>();
  samples.forEach((s, i) => {
    const at = `samples[${i}]`;
    if (!isObject(s)) {
      out.add('invalid', 'sample-type', at, 'A sample entry must be an object.');
      return;
    }
    if ('pos' in s) {
      if (!isInteger(s.pos) || s.pos < 0 || s.pos >= SLOT_COUNT)
        out.add('invalid', 'sample-pos', `${at}.pos`, 'pos must be a whole number from 0 to 3.');
      else if (seen.has(s.pos))
        out.add('invalid', 'sample-pos-duplicate', `${at}.pos`, `Two samples use pos ${s.pos}.`);
      else seen.add(s.pos);
    }
    if ('duck' in s)
      out.add(
        'unverified',
        'sample-duck',
        `${at}.duck`,
        'duck has not been proven on this firmware build.',
      );
    for (const key of Object.keys(s))
      if (!SAMPLE_KEYS.includes(key))
        out.add(
          'unverified',
          'sample-key',
          `${at}.${key}`,
          `"${key}" is not a known sample field.`,
        );
  });
}

const rowEffect = (row: unknown) =>
  isObject(row) && typeof row.effect === 'string' ? row.effect.toUpperCase() : undefined;

function checkRow(row: unknown, at: string, out: Issues) {
  const effect = rowEffect(row);
  if (!isObject(row) || effect === undefined) {
    out.add('invalid', 'row-type', at, 'Each row must be an object with an effect name.');
    return;
  }
  const offered = isOfferedEffect(effect);
  if (!offered)
    out.add(
      'unverified',
      'effect',
      `${at}.effect`,
      `${effect} has not been proven on this firmware build.`,
    );
  if ('BUS' in row) {
    if (!isInteger(row.BUS))
      out.add('invalid', 'bus-type', `${at}.BUS`, 'BUS must be a whole number.');
    else if (!OFFERED_BUSES.includes(row.BUS))
      out.add(
        'unverified',
        'bus',
        `${at}.BUS`,
        `BUS ${row.BUS} has not been proven on this firmware build.`,
      );
  }
  const documented = EFFECTS[effect]?.params ?? [];
  const params = offeredParams(effect);
  for (const [key, value] of Object.entries(row)) {
    if (key === 'effect' || key === 'BUS') continue;
    const known = documented.some((p) => p.name === key);
    if (known && !isNumber(value)) {
      out.add('invalid', 'param-type', `${at}.${key}`, `${key} must be a number.`);
      continue;
    }
    if (!offered) continue;
    if (!params.some((p) => p.name === key))
      out.add(
        'unverified',
        'param',
        `${at}.${key}`,
        `${effect} ${key} has not been proven on this firmware build.`,
      );
    else if (effect === 'DELAY' && key === 'time' && (value as number) > DELAY_TIME_MAX)
      out.add('unverified', 'delay-time', `${at}.time`, 'DELAY time over 1.1 is disputed.');
  }
}

function checkRouting(block: string, value: unknown, at: string, list: unknown[], out: Issues) {
  if (!isObject(value)) {
    out.add('invalid', 'routing-type', at, `${block} must be an object.`);
    return;
  }
  for (const field of ROUTING_NUMBERS)
    if (field in value && !isNumber(value[field]))
      out.add('invalid', 'routing-number', `${at}.${field}`, `${field} must be a number.`);
  if ('mpy' in value) out.add('unverified', 'mpy', `${at}.mpy`, 'mpy is undocumented.');
  for (const key of Object.keys(value))
    if (!ROUTING_KEYS.includes(key))
      out.add(
        'unverified',
        'routing-key',
        `${at}.${key}`,
        `"${key}" is not a known modulation field.`,
      );
  if (!('row' in value) || !isNumber(value.row)) return;
  const row = list[value.row];
  const effect = isInteger(value.row) ? rowEffect(row) : undefined;
  if (!isObject(row) || effect === undefined) {
    out.add(
      'unverified',
      'routing-row',
      `${at}.row`,
      `${block} points at row ${value.row}, which does not exist.`,
    );
    return;
  }
  if (typeof value.param !== 'string') return;
  const param = offeredParams(effect).find((p) => p.name === value.param);
  if (!param) {
    out.add(
      'no-op',
      'routing-param',
      `${at}.param`,
      `${effect} has no ${value.param} to modulate.`,
    );
    return;
  }
  const base = row[param.name];
  if (isNumber(base) && isNumber(value.depth)) {
    const sum = base + value.depth;
    if (sum < param.min || sum > param.max)
      out.add(
        'style',
        'depth-range',
        `${at}.depth`,
        `Base plus depth reaches ${rounded(sum)}, past the ${param.name} range on purpose or by mistake.`,
      );
  }
}

function checkTrigger(value: unknown, at: string, list: unknown[], out: Issues) {
  if (!isObject(value) || !isInteger(value.row)) {
    out.add('invalid', 'trigger-type', at, 'trigger must name a row.');
    return;
  }
  const effect = rowEffect(list[value.row]);
  if (effect === undefined)
    out.add(
      'unverified',
      'routing-row',
      `${at}.row`,
      `trigger points at row ${value.row}, which does not exist.`,
    );
  else if (effect !== 'SAMPLE')
    out.add(
      'no-op',
      'trigger-not-sample',
      `${at}.row`,
      `trigger points at ${effect}, not a SAMPLE row, so the sample may not play.`,
    );
}

function checkPreset(preset: JsonObject, at: string, playsSample: boolean, out: Issues) {
  const list = preset.list;
  if (!Array.isArray(list)) {
    out.add('invalid', 'list-type', `${at}.list`, 'A preset needs a list of effects.');
    return;
  }
  if (list.length > ROW_LIMIT)
    out.add('invalid', 'row-limit', `${at}.list`, 'More than 16 rows has not been tested.');
  list.forEach((row, j) => checkRow(row, `${at}.list[${j}]`, out));
  const effects = list.map(rowEffect);
  for (const once of ONCE_PER_CHAIN)
    if (effects.filter((e) => e === once).length > 1)
      out.add('invalid', 'repeat', `${at}.list`, `${once} can only be used once in a chain.`);
  const firstSample = effects.indexOf('SAMPLE');
  if (playsSample && firstSample < 0)
    out.add(
      'no-op',
      'no-sample-row',
      `${at}.list`,
      'This preset has no SAMPLE row, so samples will not play on it.',
    );
  if (firstSample >= 0 && firstSample !== list.length - 1)
    out.add(
      'style',
      'sample-not-last',
      `${at}.list[${firstSample}]`,
      'Effects after SAMPLE also process the sample.',
    );
  for (const block of ['handle', 'shake', 'lfo'])
    if (block in preset) checkRouting(block, preset[block], `${at}.${block}`, list, out);
  if ('trigger' in preset) checkTrigger(preset.trigger, `${at}.trigger`, list, out);
}

function checkPresetPositions(presets: unknown[], out: Issues) {
  const seen = new Set<number>();
  presets.forEach((p, i) => {
    if (!isObject(p) || !('pos' in p)) return;
    const at = `presets[${i}].pos`;
    if (!isInteger(p.pos) || p.pos < 0 || p.pos >= SLOT_COUNT)
      out.add('invalid', 'preset-pos', at, 'pos must be a whole number from 0 to 3.');
    else if (seen.has(p.pos))
      out.add('invalid', 'preset-pos-duplicate', at, `Two presets use pos ${p.pos}.`);
    else seen.add(p.pos);
  });
}

/** The editor's check of a config text; `playsSample` when any slot plays a sample. */
export function checkEditorConfig(text: string, playsSample: boolean): EditorIssue[] {
  const out = new Issues();
  let config: unknown;
  try {
    config = JSON.parse(text);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    out.add('invalid', 'json', '', `The config is not valid JSON: ${message}`);
    return out.list;
  }
  if (!isObject(config)) {
    out.add('invalid', 'root', '', 'The config must be a JSON object.');
    return out.list;
  }
  checkSamples(config.samples, out);
  if (!('presets' in config)) return out.list;
  const presets = config.presets;
  if (!Array.isArray(presets)) {
    out.add('invalid', 'presets-type', 'presets', 'presets must be a list.');
    return out.list;
  }
  if (presets.length > SLOT_COUNT)
    out.add('invalid', 'presets-count', 'presets', 'There are more than four presets.');
  presets.forEach((p, i) => {
    if (!isObject(p))
      out.add('invalid', 'preset-type', `presets[${i}]`, 'A preset must be an object.');
  });
  checkPresetPositions(presets, out);
  presets.forEach((p, i) => {
    if (isObject(p)) checkPreset(p, `presets[${i}]`, playsSample, out);
  });
  return out.list;
}

export const blocksWriting = (issues: readonly EditorIssue[]) =>
  issues.some((i) => i.class === 'invalid' || i.class === 'harmful');
