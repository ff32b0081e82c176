// The settings step after a sound's audio: send them, and when the device turns one down, find
// it and send the rest again. The audio is on the device already, so a refusal costs the user
// their settings, not the sample; the repair keeps as much as the device will take and says
// what it changed.
import { isMetadataRefusedError, type MetadataRefusedError } from './errors';
import type { SamplerFileSystem, SampleWriteOptions } from './fileSystem';
import { sessionLog } from './log';
import type { SoundMetadata } from './metadata';
import { capabilitiesOf, type ModelId } from './models';
import {
  KNOWN_REFUSAL_CLASSES,
  parseZoneSetting,
  refusalClass,
  refusalStats as pageStats,
  type RefusalStats,
} from './refusalStats';
import type { SettingsChangeRecord } from './settingsSummaries';
import { addDefaultTempo, zonesOf } from './writePolicy';

export const REPAIR_BUDGET = 8;

export type ZonesOutcome = 'kept' | 'lost';

export interface SettingsOutcome {
  /** The final refusal, when the settings stayed refused. */
  refused?: unknown;
  zones?: ZonesOutcome;
  /** What was sent last. */
  metadata: SoundMetadata;
  changes: string[];
  dropped: string[];
  tried: boolean;
}

export type MetadataSender = Pick<SamplerFileSystem, 'sendMetadata' | 'sendMetadataOnce'>;

export interface RepairContext {
  model: ModelId | null;
  stats?: RefusalStats;
}

const SETTING_NAMES: Record<string, string> = {
  'sound.pan': 'pan',
  'sound.pitch': 'pitch',
  'sound.amplitude': 'amplitude',
  'sound.playmode': 'play mode',
  'envelope.attack': 'attack',
  'envelope.release': 'release',
  'time.mode': 'BPM sync',
  'sound.bpm': 'BPM',
};

const SETTING_GROUPS: string[][] = [
  ['sound.playmode', 'envelope.release'],
  ['envelope.attack'],
  ['sound.pan'],
  ['sound.pitch'],
  ['sound.amplitude'],
  ['sound.bpm', 'time.mode'],
];

const DEFAULTED = "set to the device's default";
const nameOf = (key: string) => SETTING_NAMES[key] ?? key;
const deviceText = (e: MetadataRefusedError) => e.deviceMessage || e.message;

// ---- safe changes --------------------------------------------------------------------------------

export interface SafeChange {
  metadata: SoundMetadata;
  changes: string[];
  /** Top-level keys the change removed. */
  removed: string[];
  /** Later sends go without the default tempo. */
  withoutDefaultTempo?: boolean;
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const midi = (v: number) => Math.min(127, Math.max(0, Math.round(v)));

function zoneAt(metadata: SoundMetadata, index: number): Record<string, unknown> | undefined {
  const zones = zonesOf(metadata);
  const zone = zones?.[index];
  return typeof zone === 'object' && zone !== null ? (zone as Record<string, unknown>) : undefined;
}

/** Clamps a zone's loop into its own start and end; true when anything moved. */
function fitLoopIntoZone(zone: Record<string, unknown>): boolean {
  const start = zone['sample.start'];
  const end = zone['sample.end'];
  const ls = zone['sound.loopstart'];
  const le = zone['sound.loopend'];
  if (!isNum(start) || !isNum(end) || end <= start || !isNum(ls) || !isNum(le)) return false;
  if (ls === -1 || le === -1) return false;
  const nls = Math.min(end - 1, Math.max(start, ls));
  const nle = Math.min(end - 1, Math.max(nls, le));
  if (nls === ls && nle === le) return false;
  zone['sound.loopstart'] = nls;
  zone['sound.loopend'] = nle;
  return true;
}

function zoneChange(
  metadata: SoundMetadata,
  index: number,
  key: string,
  frameCount: number | undefined,
): SafeChange | undefined {
  const out = structuredClone(metadata);
  const zone = zoneAt(out, index);
  if (!zone) return undefined;
  const label = `zone ${index + 1}'s`;
  const changes: string[] = [];
  if (key === 'sound.loopstart' || key === 'sound.loopend') {
    if (zone['sound.loopstart'] === -1 || zone['sound.loopend'] === -1) {
      delete zone['sound.loopstart'];
      delete zone['sound.loopend'];
      changes.push(`${label} loop ${DEFAULTED}`);
    } else if (fitLoopIntoZone(zone)) changes.push(`${label} loop set to fit the zone`);
  } else if (key === 'sound.rootnote') {
    const v = zone[key];
    if (isNum(v) && midi(v) !== v) {
      zone[key] = midi(v);
      changes.push(`${label} root note set to ${midi(v)}`);
    }
  } else if (key === 'sample.lokey' || key === 'sample.hikey') {
    const lo = zone['sample.lokey'];
    const hi = zone['sample.hikey'];
    const nlo = isNum(lo) ? midi(lo) : lo;
    const nhi = isNum(hi) ? midi(hi) : hi;
    const moved = nlo !== lo || nhi !== hi;
    if (moved && !(isNum(nlo) && isNum(nhi) && nlo >= nhi)) {
      if (nlo !== lo) changes.push(`${label} low key set to ${String(nlo)}`);
      if (nhi !== hi) changes.push(`${label} high key set to ${String(nhi)}`);
      zone['sample.lokey'] = nlo;
      zone['sample.hikey'] = nhi;
    }
  } else if (key === 'sample.start' || key === 'sample.end') {
    const start = zone['sample.start'];
    const end = zone['sample.end'];
    const ns = isNum(start) ? Math.max(0, start) : start;
    const ne = isNum(end) && frameCount !== undefined ? Math.min(end, frameCount) : end;
    const moved = ns !== start || ne !== end;
    if (moved && !(isNum(ns) && isNum(ne) && ns >= ne)) {
      if (ns !== start) changes.push(`${label} start set to ${String(ns)}`);
      if (ne !== end) changes.push(`${label} end set to ${String(ne)}`);
      zone['sample.start'] = ns;
      zone['sample.end'] = ne;
      if (fitLoopIntoZone(zone)) changes.push(`${label} loop set to fit the zone`);
    }
  }
  return changes.length > 0 ? { metadata: out, changes, removed: [] } : undefined;
}

/** A change that should make the device take the settings without the named one, if any. */
export function safeChangeFor(
  metadata: SoundMetadata,
  setting: string,
  frameCount?: number,
): SafeChange | undefined {
  if (SETTING_NAMES[setting] !== undefined) {
    if (metadata[setting] === undefined) return undefined;
    const out = structuredClone(metadata);
    const removed: string[] = [];
    const remove = (key: string) => {
      if (out[key] === undefined) return;
      delete out[key];
      removed.push(key);
    };
    let withoutDefaultTempo = false;
    if (setting === 'sound.playmode' || setting === 'envelope.release') {
      remove('sound.playmode');
      remove('envelope.release');
    } else {
      remove(setting);
      if (setting === 'sound.bpm') {
        if (out['time.mode'] === 'bpm') remove('time.mode');
        withoutDefaultTempo = true;
      }
    }
    return {
      metadata: out,
      changes: removed.map((k) => `${nameOf(k)} ${DEFAULTED}`),
      removed,
      withoutDefaultTempo,
    };
  }
  if (setting === 'sound.rootnote') {
    const v = metadata[setting];
    if (!isNum(v) || midi(v) === v) return undefined;
    const out = structuredClone(metadata);
    out[setting] = midi(v);
    return { metadata: out, changes: [`root note set to ${midi(v)}`], removed: [] };
  }
  const zone = parseZoneSetting(setting);
  return zone ? zoneChange(metadata, zone.index, zone.key, frameCount) : undefined;
}

// ---- the unnamed-refusal search ------------------------------------------------------------------

export interface SearchResult {
  /** The settings the device took. */
  metadata: SoundMetadata;
  found: string[];
  untried: string[];
  sends: number;
  zones?: ZonesOutcome;
  refusal?: MetadataRefusedError;
}

function pick(metadata: SoundMetadata, keys: readonly string[]): SoundMetadata {
  const out: SoundMetadata = {};
  for (const key of keys)
    if (metadata[key] !== undefined) out[key] = structuredClone(metadata[key]);
  return out;
}

/**
 * The device refused without naming a setting: send the core settings, then the setting groups,
 * halving any refused set of groups until the one it turns down is found.
 */
export async function searchUnnamedRefusal(
  fs: MetadataSender,
  fileId: number,
  refusal: MetadataRefusedError,
  metadata: SoundMetadata,
  budget: number,
  context: RepairContext,
): Promise<SearchResult> {
  const full = structuredClone(metadata);
  addDefaultTempo(full, context.model ? capabilitiesOf(context.model) : null);
  const groups = SETTING_GROUPS.filter((g) => g.some((k) => full[k] !== undefined));
  const grouped = new Set(groups.flat());
  const zonesFirst = refusalClass(deviceText(refusal)) === 'invalid length' && !!zonesOf(full);
  const core = Object.keys(full).filter((k) => !grouped.has(k) && !(zonesFirst && k === 'regions'));

  sessionLog(
    'warn',
    `[Device] ${refusal.message} for fileId=${fileId} named no setting: sending the core settings, then the rest in groups`,
  );
  let sends = 0;
  const taken: SoundMetadata = {};
  const attempt = async (subset: SoundMetadata, label: string) => {
    sends++;
    try {
      await fs.sendMetadataOnce(fileId, structuredClone(subset), {
        strict: true,
        skipBpmDefault: true,
      });
      sessionLog('info', `[Device] fileId=${fileId}: ${label} taken`);
      Object.assign(taken, structuredClone(subset));
      return undefined;
    } catch (e) {
      if (!isMetadataRefusedError(e)) throw e;
      sessionLog('warn', `[Device] fileId=${fileId}: ${label} refused: ${deviceText(e)}`);
      return e;
    }
  };
  const ended = (extra: Partial<SearchResult>): SearchResult => ({
    metadata: taken,
    found: [],
    untried: [],
    sends,
    ...extra,
  });

  let zones: ZonesOutcome | undefined;
  if (zonesFirst) {
    const refused = await attempt(
      { 'sample.mode': 'multi', regions: full.regions },
      'zones on their own',
    );
    if (refused) return ended({ refusal: refused, zones: 'lost' });
    zones = 'kept';
  }
  if (sends >= budget) return ended({ untried: groups.flat(), refusal, zones });
  const coreRefused = await attempt(pick(full, core), 'core settings');
  if (coreRefused) return ended({ refusal: coreRefused, zones });

  const found: string[] = [];
  const untried: string[] = [];
  const queue: string[][][] = groups.length > 0 ? [groups] : [];
  while (queue.length > 0) {
    if (sends >= budget) {
      for (const set of queue.splice(0)) untried.push(...set.flat());
      break;
    }
    const set = queue.shift()!;
    const keys = set.flat();
    const refused = await attempt(pick(full, keys), keys.join(', '));
    if (!refused) continue;
    if (set.length === 1) {
      found.push(...set[0].filter((k) => full[k] !== undefined));
      continue;
    }
    const half = Math.ceil(set.length / 2);
    queue.unshift(set.slice(0, half), set.slice(half));
  }
  return ended({
    found,
    untried: untried.filter((k) => full[k] !== undefined),
    zones,
  });
}

// ---- zones on their own ---------------------------------------------------------------------------

/** After a final refusal, the zones alone, so a multisample keeps them if nothing else. */
export async function resendZonesAlone(
  fs: MetadataSender,
  fileId: number,
  metadata: SoundMetadata,
): Promise<ZonesOutcome | undefined> {
  const zones = zonesOf(metadata);
  if (!zones) return undefined;
  try {
    await fs.sendMetadataOnce(
      fileId,
      { 'sample.mode': 'multi', regions: structuredClone(zones) },
      { strict: true, skipBpmDefault: true },
    );
    sessionLog(
      'warn',
      `[Device] Settings refused for fileId=${fileId}; its zones were taken on their own`,
    );
    return 'kept';
  } catch (e) {
    if (!isMetadataRefusedError(e)) throw e;
    sessionLog(
      'warn',
      `[Device] Settings refused for fileId=${fileId}; its zones on their own were refused too`,
    );
    return 'lost';
  }
}

// ---- the settings step ----------------------------------------------------------------------------

/** Sends a sound's settings after its audio, repairing what the device turns down. */
export async function sendSettingsAfterAudio(
  fs: MetadataSender,
  fileId: number,
  metadata: SoundMetadata,
  frameCount: number | undefined,
  context: RepairContext,
): Promise<SettingsOutcome> {
  const stats = context.stats ?? pageStats;
  const model = context.model;
  let refusal: MetadataRefusedError;
  try {
    await fs.sendMetadata(fileId, metadata, { strict: true });
    stats.record({ outcome: 'ok', fixedKeys: [], deviceModel: model });
    return { metadata, changes: [], dropped: [], tried: false };
  } catch (e) {
    if (!isMetadataRefusedError(e)) throw e;
    refusal = e;
  }

  let current = structuredClone(metadata);
  const fixed = new Set<string>();
  const changes: string[] = [];
  const dropped: string[] = [];
  let count = 0;
  let searched = false;
  let searchZones: ZonesOutcome | undefined;
  let withoutDefaultTempo = false;
  const stop = (why: string) =>
    sessionLog('warn', `[Device] ${refusal.message} for fileId=${fileId}: ${why}`);

  for (;;) {
    const setting = refusal.setting;
    const cls = refusalClass(deviceText(refusal));
    if (!setting && cls && KNOWN_REFUSAL_CLASSES.includes(cls) && !searched) {
      if (count >= REPAIR_BUDGET) {
        stop(`${REPAIR_BUDGET} resends tried already, so no more are`);
        break;
      }
      const search = await searchUnnamedRefusal(
        fs,
        fileId,
        refusal,
        current,
        REPAIR_BUDGET - count,
        context,
      );
      // The search ends the loop either way: its sends are the rest of the budget.
      searched = true;
      searchZones = search.zones;
      if (search.refusal) {
        refusal = search.refusal;
        break;
      }
      const left = [...search.found, ...search.untried];
      sessionLog(
        'info',
        `[Device] Settings for fileId=${fileId} taken in parts${left.length > 0 ? `, without ${left.join(', ')}` : ''}`,
      );
      stats.record({
        outcome: 'fixed',
        fixedKeys: search.found.length > 0 ? search.found : ['unnamed'],
        deviceError: cls,
        deviceModel: model,
      });
      const found = search.found.map((k) => `${nameOf(k)} ${DEFAULTED}`);
      if (search.untried.length > 0)
        found.push(
          `${search.untried.map(nameOf).join(' or ')} (the device didn't say which) ${DEFAULTED}`,
        );
      return {
        metadata: search.metadata,
        zones: search.zones,
        changes: [...changes, ...found],
        dropped: [...dropped, ...left],
        tried: true,
      };
    }
    if (setting && fixed.has(setting)) {
      stop(`${setting} was already fixed once, so it isn't fixed again`);
      break;
    }
    if (count >= REPAIR_BUDGET) {
      stop(`${REPAIR_BUDGET} settings fixed already, so no more are tried`);
      break;
    }
    const change = setting ? safeChangeFor(current, setting, frameCount) : undefined;
    if (!setting || !change) {
      stop('nothing safe to change');
      break;
    }
    current = change.metadata;
    fixed.add(setting);
    count++;
    changes.push(...change.changes);
    dropped.push(...change.removed);
    if (change.withoutDefaultTempo) withoutDefaultTempo = true;
    stop(`sending again with ${change.changes.join(', ')}`);
    try {
      await fs.sendMetadataOnce(fileId, structuredClone(current), {
        strict: true,
        skipBpmDefault: withoutDefaultTempo,
      });
    } catch (e) {
      if (!isMetadataRefusedError(e)) throw e;
      sessionLog('warn', `[Device] Settings for fileId=${fileId} refused again: ${deviceText(e)}`);
      refusal = e;
      continue;
    }
    sessionLog('info', `[Device] Settings for fileId=${fileId} taken with ${changes.join(', ')}`);
    stats.record({
      outcome: 'fixed',
      fixedKeys: [...fixed],
      deviceError: cls,
      deviceModel: model,
    });
    return { metadata: current, changes, dropped, tried: true };
  }

  const zones = searchZones ?? (await resendZonesAlone(fs, fileId, current));
  stats.record({
    outcome: 'refused',
    fixedKeys: [...fixed],
    refusedKey: refusal.setting ?? 'unnamed',
    deviceError: refusalClass(deviceText(refusal)),
    deviceModel: model,
  });
  return {
    refused: refusal,
    zones,
    metadata: current,
    changes,
    dropped,
    tried: fixed.size > 0 || searched,
  };
}

// ---- after the step --------------------------------------------------------------------------------

const recordName = (metadata: SoundMetadata, slot: number | undefined) =>
  typeof metadata.name === 'string' && metadata.name !== ''
    ? metadata.name
    : `slot ${slot ?? 'new'}`;

/**
 * Tells the caller what the device finally holds after a repair, and the settings notice what
 * was changed.
 */
export function reportRefusalFix(
  options: SampleWriteOptions,
  outcome: SettingsOutcome,
  product: string | null | undefined,
  addToNotice?: (record: SettingsChangeRecord) => void,
): void {
  if (outcome.changes.length === 0) return;
  const zones = zonesOf(outcome.metadata);
  if (zones) options.zonesAfterRefusal = structuredClone(zones);
  if (outcome.dropped.length > 0) options.droppedAfterRefusal = [...outcome.dropped];
  const root = outcome.metadata['sound.rootnote'];
  if (outcome.changes.some((c) => c.startsWith('root note set to')) && isNum(root))
    options.rootNoteAfterRefusal = root;
  addToNotice?.({
    name: recordName(outcome.metadata, options.slot),
    slot: options.slot,
    product,
    changes: [...outcome.changes],
  });
}

const ZONE_SETTING_NAMES: Record<string, string> = {
  'sample.start': 'start',
  'sample.end': 'end',
  'sample.lokey': 'low key',
  'sample.hikey': 'high key',
  'sound.rootnote': 'root note',
  'sound.loopstart': 'loop start',
  'sound.loopend': 'loop end',
};

const NAMED_SETTINGS: Record<string, string> = {
  'sound.pan': 'pan',
  'sound.pitch': 'pitch',
  'sound.amplitude': 'amplitude',
  'sound.playmode': 'play mode',
  'sound.rootnote': 'root note',
  'envelope.attack': 'attack',
  'envelope.release': 'release',
  'time.mode': 'BPM sync',
};

/** What the user is told when the settings stayed refused after the audio landed. */
export function refusalError(
  refusal: unknown,
  slot: number | undefined,
  fileId: number,
  zones: ZonesOutcome | undefined,
  repair: { tried: boolean; changes: string[] },
): unknown {
  if (!isMetadataRefusedError(refusal)) return refusal;
  const device = deviceText(refusal);
  // The write said its slot and the device was asked for it; node ids are not slots, so the
  // id written never tells.
  const named = slot !== undefined;
  const setting = refusal.setting;
  let what = 'one of the values';
  let change = 'Check for a firmware update in Device Info';
  let alwaysSay = true;
  const zone = setting ? parseZoneSetting(setting) : undefined;
  if (setting && NAMED_SETTINGS[setting]) {
    what = `the ${NAMED_SETTINGS[setting]} value`;
    change = `Change ${NAMED_SETTINGS[setting]}`;
    alwaysSay = false;
  } else if (zone) {
    const z = `zone ${zone.index + 1}`;
    const name = ZONE_SETTING_NAMES[zone.key];
    what = name ? `${z}'s ${name}` : `one of ${z}'s values`;
    change = name ? `Change ${z}'s ${name}` : `Check ${z}`;
    alwaysSay = false;
  }
  const said = repair.tried || alwaysSay ? ` The device said "${device}".` : '';
  const bpm = setting === 'sound.bpm';
  let text: string;
  if (zones) {
    sessionLog(
      'error',
      `[Device] Multisample settings refused after the audio for file ${fileId} (zones ${zones}): ${device}`,
    );
    if (bpm) what = "the sample's BPM, which isn't a setting you can change here";
    const advice = bpm
      ? 'Disconnect the device, connect it again and send it again'
      : `${change} and send it again`;
    if (zones === 'kept') {
      const zoneChanges = repair.changes.filter((c) => c.startsWith('zone'));
      const went =
        zoneChanges.length > 0
          ? ` The zones went with these changes: ${zoneChanges.join(', ')}.`
          : '';
      const opening = named
        ? `Slot ${slot} has your multisample with its zones but not your other settings, because the device`
        : 'The device kept your multisample with its zones but not your other settings, because it';
      text = `${opening} turned down ${what}.${said} It plays its zones with the device's default play mode, envelope and tempo.${went} Your multisample here is unchanged. ${advice}, or set them on the device.`;
    } else {
      const opening = named
        ? `Slot ${slot} has the audio but not your zones or settings, because the device`
        : 'The device kept the audio but not your zones or settings, because it';
      text = `${opening} turned down ${what}.${said} It plays as one sample across every key. Your multisample here is unchanged. ${advice}, or delete it from the slot.`;
    }
  } else {
    sessionLog('error', `[Device] Settings refused after the audio for file ${fileId}: ${device}`);
    if (bpm) {
      text = `${named ? `Slot ${slot}` : 'The slot'} has the audio but not your settings, because the device turned down the sample's BPM, which isn't a setting you can change here.${said} It's playing with the device's default settings. Your sample here is unchanged. Disconnect the device, connect it again and send it again, or delete it from the slot.`;
    } else {
      const opening = named
        ? `Slot ${slot} has the audio but not your settings, because the device`
        : 'The device kept the audio but not your settings, because it';
      text = `${opening} turned down ${what}.${said} It's playing with the device's default settings. Your sample here is unchanged. ${change} and send it again, or delete it from the slot.`;
    }
  }
  return new Error(text, { cause: refusal });
}
