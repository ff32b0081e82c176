// The mic's config.json as the page reads and writes it, and the check every config passes before
// the page hands it to a write: a config the mic cannot boot, or one that names files it does not
// hold, must never reach the device unnoticed.
import { scanJson } from './jsonScan';

export type Severity = 'error' | 'warning';

export interface Finding {
  severity: Severity;
  code: string;
  /** Where in the config: "" for the whole file, else e.g. "samples[0].file". */
  path: string;
  message: string;
}

export type JsonObject = Record<string, unknown>;

export type PlayMode = 'oneshot' | 'hold' | 'startstop';
export const PLAY_MODES: readonly PlayMode[] = ['oneshot', 'hold', 'startstop'];
export const PLAY_MODE_LABELS: Record<PlayMode, string> = {
  oneshot: 'Plays once',
  hold: 'Plays while held',
  startstop: 'Press to loop',
};

export interface SampleEntry extends JsonObject {
  file?: unknown;
  playmode?: unknown;
  pos?: unknown;
}

export interface CheckResult {
  valid: boolean;
  errors: Finding[];
  warnings: Finding[];
  /** The checked value when there is no error but missing sample files. */
  config?: JsonObject;
}

export interface CheckOptions {
  /** The names of the files on the volume; when given, sample files are looked up in it. */
  availableFiles?: readonly string[];
}

export const SLOT_COUNT = 4;
const CHAIN_LIMIT = 16;

interface Param {
  name: string;
  min: number;
  max: number;
}

interface Effect {
  once: boolean;
  params: Param[];
  note?: string;
}

const p = (name: string, min = 0, max = 1): Param => ({ name, min, max });

/** The documented effects; a parameter not given a range runs 0 to 1. */
export const EFFECTS: Record<string, Effect> = {
  BALANCE: { once: false, params: [p('balance')] },
  DELAY: {
    once: true,
    params: [
      p('time', 0, 1.2),
      p('lowpass-cutoff'),
      p('highpass-cutoff'),
      p('wet-level'),
      p('dry-level'),
      p('echo'),
      p('cross-feed'),
      p('balance'),
    ],
  },
  DIST: {
    once: false,
    params: [p('amount', 0, 40), p('lowpass-cutoff'), p('highpass-cutoff'), p('mix')],
  },
  EQUALISER: {
    once: false,
    params: [p('cutoff'), p('Q'), p('gain', -1, 1)],
    note: 'a ting may not have it',
  },
  HARMONY: { once: true, params: [p('dry-level'), p('pitch', 0.5, 2)] },
  LOWPASS: { once: false, params: [p('cutoff')] },
  HIGHPASS: { once: false, params: [p('cutoff')] },
  SAMPLE: {
    once: false,
    params: [p('speed', 0, 4), p('pitch', -24, 24), p('level'), p('balance')],
  },
  REVERB: {
    once: true,
    params: [p('dry-level'), p('wet-level'), p('time'), p('spring-mix'), p('highpass-cutoff')],
  },
  RING: { once: false, params: [p('frequency', 0, 20000), p('mix')] },
  SSB: { once: true, params: [p('frequency', -20000, 20000)] },
};

const CASE_FREE_PARAMS = new Set(['EQUALISER']);
const LFO_PARAMS = ['speed', 'depth', 'phase', 'mpy'];
const LFO_SHAPES = ['sine', 'square', 'sawtooth', 'random'];
const LFO_FIELDS = ['shape', 'speed', 'phase', 'mpy'] as const;
const RANGE_SLACK = 1e-9;

const isObject = (v: unknown): v is JsonObject =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const isInteger = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);
const has = (o: JsonObject, key: string) => Object.prototype.hasOwnProperty.call(o, key);

/** Backslashes become "/", a leading "./" goes, and the text is lower-cased. */
export function normalName(name: string): string {
  let n = name.replace(/\\/g, '/');
  if (n.startsWith('./')) n = n.slice(2);
  return n.toLowerCase();
}

const baseName = (normal: string) => normal.slice(normal.lastIndexOf('/') + 1);

/** Why the page may not write or delete a sample of this name, or undefined. */
export function protectedReason(given: string): string | undefined {
  const name = baseName(normalName(given));
  if (name === 'config.json')
    return "config.json is the file the device boots from, so it's never overwritten with a sample or deleted.";
  if (name === 'ksstmp.tmp' || name === 'ksscfg.tmp')
    return `"${name}" is a name used while writing, so it cannot be a sample.`;
  if (/^[1-4]_\.wav$/.test(name))
    return `"${name}" is a factory sample. Factory samples are left alone until their behaviour is confirmed on hardware.`;
  if (name.endsWith('.wav')) return undefined;
  return `"${given}" is not a WAV, so it is never overwritten or deleted.`;
}

/** The path rule a normal-form sample path breaks, or undefined. */
function pathFault(normal: string): { code: string; message: string } | undefined {
  if (normal.startsWith('/'))
    return {
      code: 'sample-file-absolute',
      message: 'Sample paths are relative to the volume root, so they cannot start with a slash.',
    };
  if (/^[a-z]:/.test(normal))
    return {
      code: 'sample-file-absolute',
      message: 'A drive letter cannot be used; sample paths are relative to the volume root.',
    };
  const segments = normal.split('/');
  if (segments.includes('..'))
    return {
      code: 'sample-file-escapes-volume',
      message: 'A sample path cannot contain "..", which would point outside the device.',
    };
  if (segments.includes(''))
    return {
      code: 'sample-file-empty-segment',
      message: 'This sample path has an empty folder name in it.',
    };
  return undefined;
}

/** The config as the page writes it: two-space JSON and one newline. */
export function formatConfig(config: unknown): string {
  return `${JSON.stringify(config, null, 2)}\n`;
}

/** The four slots with the entry each plays (undefined for an empty slot). */
export function assignSampleSlots(samples: unknown): (SampleEntry | undefined)[] {
  const slots: (SampleEntry | undefined)[] = new Array(SLOT_COUNT).fill(undefined);
  if (!Array.isArray(samples)) return slots;
  const unplaced: SampleEntry[] = [];
  for (const entry of samples) {
    if (!isObject(entry)) continue;
    if (!has(entry, 'pos')) unplaced.push(entry);
    else if (isInteger(entry.pos) && entry.pos >= 0 && entry.pos < SLOT_COUNT) {
      slots[entry.pos] ??= entry;
    }
  }
  for (const entry of unplaced) {
    const free = slots.indexOf(undefined);
    if (free < 0) break;
    slots[free] = entry;
  }
  return slots;
}

class Findings {
  errors: Finding[] = [];
  warnings: Finding[] = [];
  error(code: string, path: string, message: string) {
    this.errors.push({ severity: 'error', code, path, message });
  }
  warn(code: string, path: string, message: string) {
    this.warnings.push({ severity: 'warning', code, path, message });
  }
}

function checkSamples(samples: unknown, f: Findings, available: Set<string> | undefined) {
  if (!Array.isArray(samples)) {
    f.error(
      'samples-not-array',
      'samples',
      '"samples" must be an array.  Delete the key entirely to use the factory sounds.',
    );
    return;
  }
  if (samples.length === 0)
    f.warn(
      'samples-empty',
      'samples',
      'An empty "samples" array is not the documented way to select the factory sounds.  Delete the key instead.',
    );
  if (samples.length > SLOT_COUNT)
    f.error(
      'samples-too-many',
      'samples',
      `The device has 4 sample slots; this config has ${samples.length} entries.`,
    );
  const claimedBy = new Map<number, number>();
  const unplaced: number[] = [];
  samples.forEach((entry: unknown, i) => {
    const at = `samples[${i}]`;
    if (!isObject(entry)) {
      f.error('sample-not-object', at, 'Each "samples" entry must be an object.');
      unplaced.push(i);
      return;
    }
    if (!claimPos(entry, at, i, claimedBy, f, 'sample')) unplaced.push(i);
    checkSampleFile(entry, at, f, available);
    if (!has(entry, 'playmode'))
      f.error(
        'sample-playmode-missing',
        `${at}.playmode`,
        'Each "samples" entry needs a "playmode" (oneshot, hold, startstop).',
      );
    else if (!PLAY_MODES.includes(entry.playmode as PlayMode))
      f.error(
        'sample-playmode-unknown',
        `${at}.playmode`,
        '"playmode" must be one of oneshot, hold, startstop.',
      );
  });
  for (const i of unplaced) {
    let slot = 0;
    while (slot < SLOT_COUNT && claimedBy.has(slot)) slot++;
    if (slot < SLOT_COUNT) claimedBy.set(slot, i);
    else
      f.error(
        'sample-slots-exhausted',
        `samples[${i}]`,
        'There is no free slot left for this entry.  Give it an explicit "pos".',
      );
  }
}

/** The `pos` rules of a sample or preset entry; true when the entry claimed its slot. */
function claimPos(
  entry: JsonObject,
  at: string,
  index: number,
  claimedBy: Map<number, number>,
  f: Findings,
  kind: 'sample' | 'preset',
): boolean {
  if (!has(entry, 'pos')) return false;
  const pos = entry.pos;
  if (!isInteger(pos)) {
    f.error(`${kind}-pos-not-integer`, `${at}.pos`, '"pos" must be an integer.');
    return false;
  }
  if (pos < 0 || pos >= SLOT_COUNT) {
    f.error(`${kind}-pos-out-of-range`, `${at}.pos`, `"pos" must be 0 to 3; this is ${pos}.`);
    return false;
  }
  const earlier = claimedBy.get(pos);
  if (earlier !== undefined) {
    f.error(
      `${kind}-pos-duplicate`,
      `${at}.pos`,
      `Slot ${pos} is already claimed by ${kind}s[${earlier}].`,
    );
    return false;
  }
  claimedBy.set(pos, index);
  return true;
}

function checkSampleFile(
  entry: JsonObject,
  at: string,
  f: Findings,
  available: Set<string> | undefined,
) {
  const path = `${at}.file`;
  if (typeof entry.file !== 'string') {
    f.error('sample-file-missing', path, 'Each "samples" entry needs a "file" name.');
    return;
  }
  const normal = normalName(entry.file);
  const broken = pathFault(normal);
  if (broken) {
    f.error(broken.code, path, broken.message);
    return;
  }
  if (entry.file.includes('\\'))
    f.warn(
      'sample-file-backslash',
      path,
      'Sample paths use forward slashes.  A backslash may not work on the mic.',
    );
  if (!normal.endsWith('.wav'))
    f.warn('sample-file-not-wav', path, 'Only WAV files are documented as playable.');
  if (available && !available.has(normal))
    f.error(
      'sample-file-missing-on-volume',
      path,
      `"${entry.file}" is not on the volume, so this slot would have nothing to play.`,
    );
}

function checkPresets(presets: unknown, hasSamples: boolean, f: Findings) {
  if (!Array.isArray(presets)) {
    f.error('presets-not-array', 'presets', '"presets" must be an array.');
    return;
  }
  if (presets.length > SLOT_COUNT)
    f.error(
      'presets-too-many',
      'presets',
      `The device has 4 preset slots; this config has ${presets.length} entries.`,
    );
  const claimedBy = new Map<number, number>();
  presets.forEach((preset: unknown, i) => {
    const at = `presets[${i}]`;
    if (!isObject(preset)) {
      f.error('preset-not-object', at, 'Each "presets" entry must be an object.');
      return;
    }
    claimPos(preset, at, i, claimedBy, f, 'preset');
    for (const key of ['name', 'comment']) {
      if (has(preset, key) && typeof preset[key] !== 'string')
        f.error('preset-text-not-string', `${at}.${key}`, `"${key}" must be text.`);
    }
    checkPreset(preset, at, hasSamples, f);
  });
}

/** The canonical parameter a given name stands for, and whether only its case differs. */
function findParam(effect: string, given: string): { param: Param; caseOnly: boolean } | undefined {
  const params = EFFECTS[effect].params;
  const exact = params.find((q) => q.name === given);
  if (exact) return { param: exact, caseOnly: false };
  if (!CASE_FREE_PARAMS.has(effect)) return undefined;
  const folded = params.find((q) => q.name.toLowerCase() === given.toLowerCase());
  return folded && { param: folded, caseOnly: true };
}

function suggestion(effect: string, given: string): string | undefined {
  const g = given.toLowerCase();
  return EFFECTS[effect].params.find((q) => {
    const n = q.name.toLowerCase();
    return n !== g && (n.startsWith(g) || g.startsWith(n));
  })?.name;
}

function checkRow(row: unknown, at: string, f: Findings) {
  if (!isObject(row)) {
    f.error('effect-row-not-object', at, 'Each entry in a preset list must be an object.');
    return;
  }
  const given = row.effect;
  if (typeof given !== 'string') {
    f.error('effect-name-missing', `${at}.effect`, 'Each effect row needs an "effect" name.');
  }
  const known = typeof given === 'string' && has(EFFECTS, given) ? given : undefined;
  if (typeof given === 'string' && !known) {
    const upper = given.toUpperCase();
    if (has(EFFECTS, upper))
      f.warn(
        'effect-name-case',
        `${at}.effect`,
        `Effect names are uppercase on the device.  "${given}" should probably be "${upper}".`,
      );
    else
      f.warn(
        'effect-unknown',
        `${at}.effect`,
        `"${given}" is not a documented effect.  It will be written unchanged.`,
      );
  }
  const note = known && EFFECTS[known].note;
  if (note)
    f.warn('effect-generation-specific', at, `${known} may not work on every EP-2350: ${note}.`);
  if (has(row, 'BUS')) {
    if (!isInteger(row.BUS))
      f.error('bus-not-integer', `${at}.BUS`, 'BUS must be the integer 1 or 2.');
    else if (row.BUS !== 1 && row.BUS !== 2)
      f.warn(
        'bus-out-of-range',
        `${at}.BUS`,
        `Only BUS 1 and 2 are documented; this is ${row.BUS}.`,
      );
  }
  if (!known) return;
  for (const [key, value] of Object.entries(row)) {
    if (key === 'effect' || key === 'BUS') continue;
    const path = `${at}.${key}`;
    const found = findParam(known, key);
    if (!found) {
      const s = suggestion(known, key);
      f.warn(
        'param-unknown',
        path,
        s
          ? `"${key}" is not a documented parameter of ${known}.  Did you mean "${s}"?  It will be written unchanged.`
          : `"${key}" is not a documented parameter of ${known}.  It will be written unchanged.`,
      );
      continue;
    }
    const { param, caseOnly } = found;
    if (caseOnly)
      f.warn(
        'param-case',
        path,
        `This parameter is usually spelt "${param.name}".  I am not sure which casing the mic expects.`,
      );
    if (typeof value !== 'number' || !Number.isFinite(value)) {
      f.error('param-not-number', path, `${known} "${key}" must be a number.`);
      continue;
    }
    if (value < param.min - RANGE_SLACK || value > param.max + RANGE_SLACK)
      f.warn(
        'param-out-of-range',
        path,
        `${known} "${key}" is documented as ${param.min} to ${param.max}; this is ${value}.`,
      );
  }
}

const effectOf = (row: unknown) =>
  isObject(row) && typeof row.effect === 'string' ? row.effect : undefined;

function checkPreset(preset: JsonObject, at: string, hasSamples: boolean, f: Findings) {
  const listAt = `${at}.list`;
  const list = preset.list;
  if (!Array.isArray(list)) {
    f.error('preset-list-missing', listAt, 'Each preset needs a "list" holding its effect chain.');
    return;
  }
  if (list.length === 0) {
    f.error('preset-list-empty', listAt, 'A preset effect chain cannot be empty.');
    return;
  }
  if (list.length > CHAIN_LIMIT)
    f.warn(
      'preset-chain-too-long',
      listAt,
      `This chain has ${list.length} effects.  More than 16 is unconfirmed: nobody has tested a longer chain on the mic yet.`,
    );
  list.forEach((row: unknown, j) => checkRow(row, `${listAt}[${j}]`, f));

  const seen = new Set<string>();
  list.forEach((row: unknown, j) => {
    const name = effectOf(row);
    if (!name || !has(EFFECTS, name) || !EFFECTS[name].once) return;
    if (seen.has(name))
      f.warn(
        'effect-singleton-repeated',
        `${listAt}[${j}]`,
        `${name} works once per effect chain.`,
      );
    seen.add(name);
  });
  const sampleRows = list.flatMap((row: unknown, j) => (effectOf(row) === 'SAMPLE' ? [j] : []));
  if (sampleRows.length === 0)
    f.warn(
      'preset-no-sample-row',
      listAt,
      hasSamples
        ? 'This config loads samples, but this preset has no { "effect": "SAMPLE" } row, so none of them will play on this slot.'
        : 'Without a { "effect": "SAMPLE" } row no sound is generated.',
    );
  if (sampleRows.length > 1)
    f.warn(
      'preset-multiple-sample-rows',
      listAt,
      'More than one SAMPLE row; the device behaviour for this is unconfirmed.',
    );
  if (sampleRows.length > 0 && !sampleRows.includes(list.length - 1))
    f.warn(
      'preset-sample-row-not-last',
      listAt,
      'SAMPLE is not the last row.  Its position decides which effects the sample passes through, so this changes what you hear rather than being wrong.  Check it is what you meant.',
    );

  for (const block of ['handle', 'shake', 'lfo'] as const) {
    if (has(preset, block))
      checkModulation(preset[block], block, `${at}.${block}`, list, has(preset, 'lfo'), f);
  }
  if (has(preset, 'trigger')) checkTrigger(preset.trigger, `${at}.trigger`, list, f);
}

function checkModulation(
  value: unknown,
  block: 'handle' | 'shake' | 'lfo',
  at: string,
  list: unknown[],
  hasLfo: boolean,
  f: Findings,
) {
  if (!isObject(value)) {
    f.error('modulation-not-object', at, `"${block}" must be an object.`);
    return;
  }
  const hasRow = has(value, 'row');
  const hasTarget = has(value, 'target');
  if (hasRow && hasTarget)
    f.error(
      'modulation-row-and-target',
      at,
      `"${block}" sets both "row" and "target".  Use one or the other.`,
    );
  if (!hasRow && !hasTarget)
    f.error(
      'modulation-no-destination',
      at,
      `"${block}" needs either a "row" index or "target": "lfo".`,
    );
  let rowEffect: string | undefined;
  let rowIndex = -1;
  if (hasRow) {
    const row = value.row;
    if (!isInteger(row))
      f.error(
        'modulation-row-not-integer',
        `${at}.row`,
        '"row" must be an integer index into the effect list.',
      );
    else if (row < 0 || row >= list.length)
      f.error(
        'modulation-row-out-of-bounds',
        `${at}.row`,
        `"row" is ${row} but the effect list has ${list.length} rows (0-${list.length - 1}).`,
      );
    else {
      rowIndex = row;
      rowEffect = effectOf(list[row]);
    }
  }
  let targetsLfo = false;
  if (hasTarget) {
    if (value.target !== 'lfo')
      f.error(
        'modulation-target-unknown',
        `${at}.target`,
        '"lfo" is the only documented value for "target".',
      );
    else if (block === 'lfo')
      f.error('modulation-lfo-self-target', `${at}.target`, 'An LFO cannot target itself.');
    else {
      targetsLfo = true;
      if (!hasLfo)
        f.error(
          'modulation-target-missing-lfo',
          `${at}.target`,
          `"${block}" targets the LFO but this preset has no "lfo" block.`,
        );
      if (block === 'shake')
        f.warn(
          'modulation-target-undocumented-source',
          `${at}.target`,
          'Only the handle is documented as being able to modulate the LFO.',
        );
    }
  }
  if (!has(value, 'param'))
    f.error(
      'modulation-param-missing',
      `${at}.param`,
      `"${block}" needs a "param" naming the parameter to modulate.`,
    );
  else if (typeof value.param !== 'string')
    f.error('modulation-param-not-string', `${at}.param`, '"param" must be a parameter name.');
  else if (rowEffect && has(EFFECTS, rowEffect) && !findParam(rowEffect, value.param))
    f.warn(
      'modulation-param-unknown',
      `${at}.param`,
      `"${value.param}" is not a documented parameter of ${rowEffect} at row ${rowIndex}.`,
    );
  else if (targetsLfo && !LFO_PARAMS.includes(value.param))
    f.warn(
      'modulation-param-unknown',
      `${at}.param`,
      `"${value.param}" is not a documented LFO parameter (speed, depth, phase, mpy).`,
    );
  if (has(value, 'depth')) {
    if (typeof value.depth !== 'number')
      f.error('modulation-depth-not-number', `${at}.depth`, '"depth" must be a number.');
  } else if (block !== 'lfo')
    f.warn(
      'modulation-depth-missing',
      `${at}.depth`,
      `"${block}" has no "depth", so it will not change anything.`,
    );
  for (const field of LFO_FIELDS) {
    if (!has(value, field)) continue;
    const path = `${at}.${field}`;
    if (block !== 'lfo')
      f.warn(
        'modulation-lfo-field-on-non-lfo',
        path,
        `"${field}" is an LFO field and has no documented effect on "${block}".`,
      );
    else if (field === 'shape') {
      if (!LFO_SHAPES.includes(value.shape as string))
        f.error(
          'lfo-shape-unknown',
          path,
          'LFO shape must be one of sine, square, sawtooth, random.',
        );
    } else if (typeof value[field] !== 'number')
      f.error(`lfo-${field}-not-number`, path, `LFO "${field}" must be a number.`);
  }
}

function checkTrigger(value: unknown, at: string, list: unknown[], f: Findings) {
  if (!isObject(value)) {
    f.error('trigger-not-object', at, '"trigger" must be an object.');
    return;
  }
  const row = value.row;
  if (!isInteger(row)) {
    f.error('trigger-row-not-integer', `${at}.row`, '"trigger" needs an integer "row".');
    return;
  }
  if (row < 0 || row >= list.length) {
    f.error(
      'trigger-row-out-of-bounds',
      `${at}.row`,
      `"trigger" points at row ${row} but the effect list has ${list.length} rows.`,
    );
    return;
  }
  const effect = effectOf(list[row]);
  if (effect !== 'SAMPLE')
    f.warn(
      'trigger-row-not-sample',
      `${at}.row`,
      `Every published preset points "trigger" at its SAMPLE row; row ${row} is ${effect ?? 'unreadable'}.`,
    );
}

function result(f: Findings, config: JsonObject | undefined): CheckResult {
  const valid = f.errors.length === 0;
  const showable = f.errors.every((e) => e.code === 'sample-file-missing-on-volume');
  return {
    valid,
    errors: f.errors,
    warnings: f.warnings,
    ...(config && showable ? { config } : {}),
  };
}

function unprocessable(e: unknown): CheckResult {
  const fault = e instanceof Error ? e.message : String(e);
  return {
    valid: false,
    errors: [
      {
        severity: 'error',
        code: 'config-unprocessable',
        path: '',
        message: `This config could not be checked, so it will not be written: ${fault}`,
      },
    ],
    warnings: [],
  };
}

/** Checks an already parsed config. */
export function checkConfig(value: unknown, options: CheckOptions = {}): CheckResult {
  try {
    const f = new Findings();
    if (!isObject(value)) {
      f.error('config-not-object', '', 'config.json must contain a single JSON object.');
      return result(f, undefined);
    }
    const available = options.availableFiles && new Set(options.availableFiles.map(normalName));
    if (has(value, 'name') && typeof value.name !== 'string')
      f.error('config-name-not-string', 'name', '"name" must be text.');
    if (has(value, 'samples')) checkSamples(value.samples, f, available);
    if (has(value, 'presets')) checkPresets(value.presets, has(value, 'samples'), f);
    if (!has(value, 'samples') && !has(value, 'presets'))
      f.warn(
        'config-empty',
        '',
        'This config sets neither "samples" nor "presets", so the device falls back to its factory sounds and effects.',
      );
    return result(f, value);
  } catch (e) {
    return unprocessable(e);
  }
}

const EXCERPT_WIDTH = 80;
const EXCERPT_LEAD = 40;

/** The line of the fault with a caret under its column, cut to 80 characters around it. */
export function caretExcerpt(
  text: string,
  position: number,
): { line: number; column: number; excerpt: string; caret: string } {
  const before = text.slice(0, position);
  const line = before.split('\n').length;
  const lineStart = before.lastIndexOf('\n') + 1;
  const column = position - lineStart + 1;
  let end = text.indexOf('\n', lineStart);
  if (end < 0) end = text.length;
  let excerpt = text.slice(lineStart, end).replace(/\r$/, '');
  let caretColumn = column;
  if (excerpt.length > EXCERPT_WIDTH) {
    const from = Math.max(0, column - 1 - EXCERPT_LEAD);
    excerpt = excerpt.slice(from, from + EXCERPT_WIDTH);
    caretColumn = column - from;
    if (from > 0) {
      excerpt = `...${excerpt}`;
      caretColumn += 3;
    }
  }
  return { line, column, excerpt, caret: `${' '.repeat(caretColumn - 1)}^` };
}

function invalidJson(text: string): CheckResult {
  const fault = scanJson(text);
  const message = fault?.message ?? 'the text could not be read as JSON';
  const m = /position\s+(\d+)/i.exec(message);
  const position = m ? Number(m[1]) : NaN;
  let finding: Finding;
  if (Number.isSafeInteger(position) && position < text.length) {
    const { line, column, excerpt, caret } = caretExcerpt(text, position);
    finding = {
      severity: 'error',
      code: 'config-invalid-json',
      path: `line ${line}, column ${column}`,
      message: `config.json is not valid JSON at line ${line}, column ${column}: ${message}\n${excerpt}\n${caret}`,
    };
  } else {
    finding = {
      severity: 'error',
      code: 'config-invalid-json',
      path: '',
      message: `config.json is not valid JSON: ${message}`,
    };
  }
  return { valid: false, errors: [finding], warnings: [] };
}

/** Parses and checks config text. */
export function checkConfigText(text: string, options: CheckOptions = {}): CheckResult {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return invalidJson(text);
  }
  return checkConfig(value, options);
}
