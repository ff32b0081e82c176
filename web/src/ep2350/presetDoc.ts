// The preset editor's document: the mic's presets as rows with ids, so a row keeps its modulation
// when it moves, and every key the editor does not understand goes back out unchanged.
import { EFFECTS, SLOT_COUNT, type JsonObject } from './config';

export const ROUTING_KINDS = ['handle', 'shake', 'lfo', 'trigger'] as const;
export type RoutingKind = (typeof ROUTING_KINDS)[number];

export interface Row {
  id: string;
  fields: JsonObject;
}

export interface Routing {
  rowId: string | null;
  fields: JsonObject;
  /** Where `row` stood among the routing's keys; -1 when it had none. */
  rowKeyIndex: number;
  /** The `row` value as read, when it named no row. */
  unresolvedRow?: unknown;
}

export interface PresetDoc {
  id: string;
  fields: JsonObject;
  rows: Row[];
  routings: Partial<Record<RoutingKind, Routing>>;
  keyOrder: string[];
  /** A preset that was not an object, kept as it was read. */
  raw?: unknown;
}

export interface EditorDoc {
  presets: PresetDoc[];
}

export const isObject = (v: unknown): v is JsonObject =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const isInteger = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);
const has = (o: JsonObject, key: string) => Object.prototype.hasOwnProperty.call(o, key);

let counter = 0;
const nextId = (prefix: string) => `${prefix}${++counter}`;

function readRouting(value: JsonObject, rows: Row[]): Routing {
  const keys = Object.keys(value);
  const fields: JsonObject = {};
  for (const k of keys) if (k !== 'row') fields[k] = value[k];
  const rowKeyIndex = keys.indexOf('row');
  if (rowKeyIndex < 0) return { rowId: null, fields, rowKeyIndex };
  const row = value.row;
  const named = isInteger(row) && row >= 0 && row < rows.length ? rows[row] : undefined;
  return named
    ? { rowId: named.id, fields, rowKeyIndex }
    : { rowId: null, fields, rowKeyIndex, unresolvedRow: row };
}

export function readPreset(value: unknown): PresetDoc {
  if (!isObject(value))
    return { id: nextId('p'), fields: {}, rows: [], routings: {}, keyOrder: [], raw: value };
  const list = Array.isArray(value.list) ? value.list : [];
  const rows: Row[] = list.map((r) => ({
    id: nextId('r'),
    fields: isObject(r) ? { ...r } : { effect: r },
  }));
  const routings: Partial<Record<RoutingKind, Routing>> = {};
  const fields: JsonObject = {};
  for (const [k, v] of Object.entries(value)) {
    if (k === 'list' && Array.isArray(v)) continue;
    if ((ROUTING_KINDS as readonly string[]).includes(k) && isObject(v))
      routings[k as RoutingKind] = readRouting(v, rows);
    else fields[k] = v;
  }
  return { id: nextId('p'), fields, rows, routings, keyOrder: Object.keys(value) };
}

export function readPresets(list: unknown): EditorDoc {
  return { presets: Array.isArray(list) ? list.map(readPreset) : [] };
}

function writeRouting(r: Routing, rows: Row[]): JsonObject {
  const entries = Object.entries(r.fields).filter(([, v]) => v !== undefined);
  let row: unknown;
  if (r.rowId !== null) {
    const index = rows.findIndex((x) => x.id === r.rowId);
    row = index >= 0 ? index : undefined;
  } else row = r.unresolvedRow;
  if (row !== undefined) {
    const at = r.rowKeyIndex < 0 ? 0 : Math.min(r.rowKeyIndex, entries.length);
    entries.splice(at, 0, ['row', row]);
  }
  return Object.fromEntries(entries);
}

export function writePreset(p: PresetDoc): unknown {
  if ('raw' in p) return p.raw;
  const order = [...p.keyOrder];
  for (const k of Object.keys(p.fields)) if (!order.includes(k)) order.push(k);
  for (const k of ['list', ...ROUTING_KINDS]) if (!order.includes(k)) order.push(k);
  const out: JsonObject = {};
  for (const k of order) {
    if (k === 'list') out.list = p.rows.map((r) => ({ ...r.fields }));
    else if (p.routings[k as RoutingKind])
      out[k] = writeRouting(p.routings[k as RoutingKind]!, p.rows);
    else if (has(p.fields, k) && p.fields[k] !== undefined) out[k] = p.fields[k];
  }
  return out;
}

export const writePresets = (doc: EditorDoc): unknown[] => doc.presets.map(writePreset);

/** The position of each preset: its own integer `pos`, else the lowest free one; none above 3. */
export function presetPositions(presets: readonly unknown[]): (number | null)[] {
  const used = new Set<number>();
  const out: (number | null)[] = presets.map((p) => {
    if (isObject(p) && isInteger(p.pos)) {
      used.add(p.pos);
      return p.pos;
    }
    return null;
  });
  presets.forEach((p, i) => {
    if (isObject(p) && isInteger(p.pos)) return;
    let free = 0;
    while (used.has(free)) free++;
    used.add(free);
    out[i] = free;
  });
  return out.map((n) => (n !== null && n >= 0 && n < SLOT_COUNT ? n : null));
}

/** The index of the first preset at each of the four positions, or -1. */
export function slotIndexes(presets: readonly unknown[]): number[] {
  const positions = presetPositions(presets);
  return Array.from({ length: SLOT_COUNT }, (_, slot) => positions.indexOf(slot));
}

// ---- Changes: each answers a new document, the old one is never touched ----

function mapPreset(doc: EditorDoc, presetId: string, f: (p: PresetDoc) => PresetDoc): EditorDoc {
  return { presets: doc.presets.map((p) => (p.id === presetId ? f(p) : p)) };
}

export function setRowField(
  doc: EditorDoc,
  presetId: string,
  rowId: string,
  key: string,
  value: unknown,
): EditorDoc {
  return mapPreset(doc, presetId, (p) => ({
    ...p,
    rows: p.rows.map((r) => {
      if (r.id !== rowId) return r;
      const fields = { ...r.fields };
      if (value === undefined) delete fields[key];
      else fields[key] = value;
      return { ...r, fields };
    }),
  }));
}

export function setPresetField(
  doc: EditorDoc,
  presetId: string,
  key: string,
  value: unknown,
): EditorDoc {
  return mapPreset(doc, presetId, (p) => {
    const fields = { ...p.fields };
    if (value === undefined) delete fields[key];
    else fields[key] = value;
    return { ...p, fields };
  });
}

export function addRow(
  doc: EditorDoc,
  presetId: string,
  fields: JsonObject,
  index?: number,
): { doc: EditorDoc; rowId: string } {
  const row = { id: nextId('r'), fields: { ...fields } };
  const next = mapPreset(doc, presetId, (p) => {
    const rows = [...p.rows];
    const at = index === undefined ? rows.length : Math.max(0, Math.min(index, rows.length));
    rows.splice(at, 0, row);
    return { ...p, rows };
  });
  return { doc: next, rowId: row.id };
}

/** Removes a row and the routings that pointed at it; answers their kinds. */
export function removeRow(
  doc: EditorDoc,
  presetId: string,
  rowId: string,
): { doc: EditorDoc; removed: RoutingKind[] } {
  const removed: RoutingKind[] = [];
  const next = mapPreset(doc, presetId, (p) => {
    const routings: Partial<Record<RoutingKind, Routing>> = {};
    for (const kind of ROUTING_KINDS) {
      const r = p.routings[kind];
      if (!r) continue;
      if (r.rowId === rowId) removed.push(kind);
      else routings[kind] = r;
    }
    return { ...p, rows: p.rows.filter((r) => r.id !== rowId), routings };
  });
  return { doc: next, removed };
}

export function moveRow(doc: EditorDoc, presetId: string, rowId: string, index: number): EditorDoc {
  return mapPreset(doc, presetId, (p) => {
    const from = p.rows.findIndex((r) => r.id === rowId);
    if (from < 0) return p;
    const to = Math.max(0, Math.min(index, p.rows.length - 1));
    if (to === from) return p;
    const rows = [...p.rows];
    const [row] = rows.splice(from, 1);
    rows.splice(to, 0, row);
    return { ...p, rows };
  });
}

export function setRouting(
  doc: EditorDoc,
  presetId: string,
  kind: RoutingKind,
  rowId: string | null,
  fields: JsonObject,
): EditorDoc {
  return mapPreset(doc, presetId, (p) => {
    const old = p.routings[kind];
    // A routing that already had `row` keeps it where it stood, so an edit moves no keys.
    const rowKeyIndex = rowId === null ? -1 : old && old.rowKeyIndex >= 0 ? old.rowKeyIndex : 0;
    return {
      ...p,
      routings: { ...p.routings, [kind]: { rowId, fields: { ...fields }, rowKeyIndex } },
    };
  });
}

export function clearRouting(doc: EditorDoc, presetId: string, kind: RoutingKind): EditorDoc {
  return mapPreset(doc, presetId, (p) => {
    const routings = { ...p.routings };
    delete routings[kind];
    const fields = { ...p.fields };
    delete fields[kind];
    return { ...p, routings, fields };
  });
}

/** Puts a preset into a slot, replacing the slot's preset (or adding one). */
export function replaceSlot(doc: EditorDoc, slot: number, preset: JsonObject): EditorDoc {
  const rest = { ...preset };
  delete rest.pos;
  const value = { pos: slot, ...rest };
  const index = slotIndexes(writePresets(doc))[slot];
  const presets = [...doc.presets];
  if (index >= 0) presets[index] = readPreset(value);
  else presets.push(readPreset(value));
  return { presets };
}

/** Removes the slot's preset, so the mic plays its factory preset there. */
export function clearSlot(doc: EditorDoc, slot: number): EditorDoc {
  const index = slotIndexes(writePresets(doc))[slot];
  if (index < 0) return doc;
  return { presets: doc.presets.filter((_, i) => i !== index) };
}

// ---- Writing ----

const PLAIN_NUMBER = /^\s*-?\d+(\.\d+)?([eE][+-]?\d+)?\s*$/;

/** A text holding a plain decimal number becomes that number; anything else is kept. */
export function numberFromText(v: unknown): unknown {
  return typeof v === 'string' && PLAIN_NUMBER.test(v) ? Number(v) : v;
}

function numbersIn(o: JsonObject, keys: Iterable<string>): JsonObject {
  const out = { ...o };
  for (const k of keys) if (has(out, k)) out[k] = numberFromText(out[k]);
  return out;
}

function serialiseRow(row: unknown): unknown {
  if (!isObject(row)) return row;
  const effect = typeof row.effect === 'string' ? row.effect.toUpperCase() : row.effect;
  const params = typeof effect === 'string' ? (EFFECTS[effect]?.params ?? []) : [];
  return numbersIn({ ...row, effect }, [...params.map((p) => p.name), 'BUS']);
}

function serialisePreset(preset: unknown, pos: number | null): unknown {
  if (!isObject(preset)) return preset;
  let out: JsonObject = { ...preset };
  if (pos !== null) out = has(out, 'pos') ? { ...out, pos } : { pos, ...out };
  if (Array.isArray(out.list)) out.list = out.list.map(serialiseRow);
  for (const kind of ROUTING_KINDS)
    if (isObject(out[kind]))
      out[kind] = numbersIn(out[kind] as JsonObject, ['row', 'depth', 'speed', 'phase']);
  return out;
}

/** The config text as it would be written: numbers where numbers belong, two-space JSON. */
export function serialiseForWriting(config: JsonObject): string {
  const out: JsonObject = { ...config };
  if (Array.isArray(out.presets)) {
    const positions = presetPositions(out.presets);
    out.presets = out.presets.map((p, i) => serialisePreset(p, positions[i]));
  }
  if (Array.isArray(out.samples))
    out.samples = out.samples.map((s) => (isObject(s) ? numbersIn(s, ['pos']) : s));
  return `${JSON.stringify(out, null, 2)}\n`;
}

export function parseObject(text: string | undefined): JsonObject | undefined {
  if (text === undefined) return undefined;
  try {
    const v: unknown = JSON.parse(text);
    return isObject(v) ? v : undefined;
  } catch {
    return undefined;
  }
}

/** The mic's presets, none when its text is not JSON or has no `presets` list. */
export function micPresets(text: string | undefined): unknown[] {
  const c = parseObject(text);
  return c && Array.isArray(c.presets) ? c.presets : [];
}

/** The mic's config with `presets` replaced in place (or added last), ready to write. */
export function proposedConfigText(micText: string | undefined, presets: unknown[]): string {
  const config = parseObject(micText) ?? {};
  const out: JsonObject = { ...config };
  if (has(config, 'presets') || presets.length > 0) out.presets = presets;
  return serialiseForWriting(out);
}

// ---- Drafts ----

export function atPosition(presets: readonly unknown[]): (unknown | undefined)[] {
  return slotIndexes(presets).map((i) => (i >= 0 ? presets[i] : undefined));
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/**
 * Merges a draft made against `baseline` onto what the mic holds now, slot by slot. A slot both
 * sides changed differently is a conflict: neither side is thrown away silently.
 */
export function mergeDraft(
  baseline: readonly unknown[],
  mic: readonly unknown[],
  draft: readonly unknown[],
): { presets: unknown[]; conflicts: number[] } {
  const b = atPosition(baseline);
  const m = atPosition(mic);
  const d = atPosition(draft);
  const merged: unknown[] = [];
  const conflicts: number[] = [];
  for (let pos = 0; pos < SLOT_COUNT; pos++) {
    let take: unknown;
    if (same(d[pos], b[pos])) take = m[pos];
    else if (same(m[pos], b[pos]) || same(m[pos], d[pos])) take = d[pos];
    else {
      conflicts.push(pos);
      continue;
    }
    if (take !== undefined) merged.push(isObject(take) ? { ...take, pos } : take);
  }
  return { presets: merged, conflicts };
}

export type DraftSide = 'mine' | 'mic';

/**
 * The presets after the user chose a side for each conflicting slot. Slots edited since the
 * conflict was found keep those edits unless the draft's side was chosen; the draft's other
 * slots come in as the merge gave them, where the user has not touched them.
 */
export function resolveDraftConflicts(
  current: readonly unknown[],
  mic: readonly unknown[],
  merged: readonly unknown[],
  draft: readonly unknown[],
  choices: ReadonlyMap<number, DraftSide>,
): unknown[] {
  const c = atPosition(current);
  const m = atPosition(mic);
  const g = atPosition(merged);
  const d = atPosition(draft);
  const out: unknown[] = [];
  for (let pos = 0; pos < SLOT_COUNT; pos++) {
    const choice = choices.get(pos);
    const take =
      choice === 'mine' ? d[pos] : choice === 'mic' || !same(c[pos], m[pos]) ? c[pos] : g[pos];
    if (take !== undefined) out.push(isObject(take) ? { ...take, pos } : take);
  }
  return out;
}
