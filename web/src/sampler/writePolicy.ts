// The sample write policy: a sound's settings fitted to the connected model before anything is
// sent. The device takes the audio first and may refuse the settings afterwards, often without
// naming the one it refused, so every setting a model cannot hold is dropped or brought within
// range here, or the write is refused before a byte goes out.
import { debugWarn } from './log';
import type { SoundMetadata } from './metadata';
import {
  capabilitiesOf,
  isRomLockedSlot,
  modelFromName,
  soundRangesFor,
  type ModelCapabilities,
  type ModelId,
  type SettingRange,
} from './models';
import type { WriteIntent } from './fileSystem';

export type MultisampleState = 'unsupported' | 'unverified' | 'too-many-zones';
export type SoundRangeKey = 'sound.pan' | 'sound.pitch' | 'sound.amplitude';

export type Adjustment =
  | { kind: 'playmode-dropped'; playmode: string }
  | { kind: 'time-mode-dropped' }
  | { kind: 'regions-dropped'; reason: MultisampleState }
  | { kind: 'loop-points-dropped' }
  | { kind: 'bpm-clamped'; from: number; to: number }
  | { kind: 'value-clamped'; setting: SoundRangeKey; from: number; to: number; model: ModelId };

/**
 * Sending multisamples to a model whose upload is not yet verified stays off unless the user
 * turned it on; this build setting keeps that gate.
 */
export const GATE_UNVERIFIED_MULTISAMPLES = true;

const RANGE_NAMES: Record<SoundRangeKey, string> = {
  'sound.pan': 'pan',
  'sound.pitch': 'pitch',
  'sound.amplitude': 'amplitude',
};

function rangeValueText(setting: SoundRangeKey, value: number): string {
  if (setting === 'sound.pan')
    return value === 0 ? 'C' : `${value < 0 ? 'L' : 'R'}${Math.abs(value)}`;
  if (setting === 'sound.pitch') return `${value > 0 ? '+' : ''}${value} st`;
  return String(value);
}

/** How an adjustment reads in the summaries shown to the user. */
export function adjustmentLabel(a: Adjustment): string {
  switch (a.kind) {
    case 'playmode-dropped':
      return `${a.playmode} play mode`;
    case 'time-mode-dropped':
      return 'BPM sync';
    case 'regions-dropped':
      return 'multisample zones';
    case 'loop-points-dropped':
      return 'zone loop points';
    case 'bpm-clamped':
      return `BPM set to ${a.to}`;
    case 'value-clamped':
      return `${RANGE_NAMES[a.setting]} set to ${rangeValueText(a.setting, a.to)}`;
  }
}

/** How the write guard logs an adjustment. */
export function adjustmentLogText(a: Adjustment): string {
  switch (a.kind) {
    case 'playmode-dropped':
      return `Dropped playmode "${a.playmode}"`;
    case 'bpm-clamped':
      return `Clamped sound.bpm ${a.from} to ${a.to}`;
    case 'value-clamped':
      return `Clamped ${a.setting} ${a.from} to ${a.to}`;
    default:
      return `Dropped ${a.kind}`;
  }
}

// ---- the rules a write follows on one model ------------------------------------------------------

interface Rules {
  model: ModelId | null;
  playmodes: readonly string[];
  timeModeWrite: boolean;
  bpmRange: SettingRange | null;
  /** Null where no multisample, loop-point or range rule applies (an unknown device). */
  caps: ModelCapabilities | null;
}

const CONSERVATIVE_PLAYMODES = ['oneshot', 'key'] as const;

function rulesFor(model: ModelId | null): Rules {
  if (!model)
    return {
      model: null,
      playmodes: CONSERVATIVE_PLAYMODES,
      timeModeWrite: false,
      bpmRange: null,
      caps: null,
    };
  const caps = capabilitiesOf(model);
  return {
    model,
    playmodes: caps.supportedUploadPlaymodes,
    timeModeWrite: caps.supportsSampleTimeModeWrite,
    bpmRange: caps.sampleBpmRange,
    caps,
  };
}

/** "Medieval (EP-1320)": how the policy's messages name a model. */
export function policyDeviceName(model: ModelId): string {
  return `${capabilitiesOf(model).displayName} (${model})`;
}

const MULTISAMPLE_ADVICE =
  'Save or export the samples as WAVs and load them with the EP Sample Tool, or use Send to Device in Chop Sample to send each slice to its own slot.';

export function multisampleMessage(model: ModelId, state: MultisampleState, zones: number): string {
  const device = policyDeviceName(model);
  if (state === 'unsupported')
    return `The ${device} doesn't play multisamples. ${MULTISAMPLE_ADVICE}`;
  if (state === 'unverified')
    return `I haven't verified sending multisamples to the ${device} on the device yet, so it's switched off for now. ${MULTISAMPLE_ADVICE}`;
  return `The ${device} takes up to ${capabilitiesOf(model).maxMultisampleRegions} zones in a multisample, and this one has ${zones}. Unassign some zones first.`;
}

const PLAYMODE_NAMES: Record<string, string> = {
  loop: 'Loop',
  legato: 'Legato',
  oneshot: 'One Shot',
  key: 'Key',
};

export function playmodeMessage(model: ModelId, playmode: string, multisample: boolean): string {
  const device = policyDeviceName(model);
  const mode = PLAYMODE_NAMES[playmode] ?? playmode;
  return multisample
    ? `The ${device} doesn't play multisamples in ${mode} mode. Set the multisample to Key or One Shot and send it again.`
    : `The ${device} does not support ${mode} mode. That is an EP-40 feature. Use One Shot or Key mode for this device, or export as a ZIP.`;
}

export function romSlotMessage(model: ModelId, slot: number): string {
  return `Slot ${slot} holds factory ROM content on the ${policyDeviceName(model)} and cannot be overwritten. Pick a slot of ${capabilitiesOf(model).userSampleSlotStart} or higher.`;
}

export const zonesOf = (metadata: SoundMetadata): unknown[] | undefined =>
  Array.isArray(metadata.regions) && metadata.regions.length > 0 ? metadata.regions : undefined;

/** A multisample by its settings: "sample.mode" "multi" or a non-empty zone list. */
export const isMultisampleSettings = (metadata: SoundMetadata): boolean =>
  metadata['sample.mode'] === 'multi' || zonesOf(metadata) !== undefined;

export function multisampleState(
  model: ModelId,
  zones: number,
  unverifiedEnabled = false,
): MultisampleState | undefined {
  const caps = capabilitiesOf(model);
  if (caps.multisampleUpload === 'unsupported') return 'unsupported';
  if (caps.multisampleUpload === 'unverified' && GATE_UNVERIFIED_MULTISAMPLES && !unverifiedEnabled)
    return 'unverified';
  if (zones > caps.maxMultisampleRegions) return 'too-many-zones';
  return undefined;
}

// ---- the default tempo and the invariants ----------------------------------------------------------

const isTempo = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const clampTo = (v: number, r: SettingRange) => Math.min(r.max, Math.max(r.min, v));

/**
 * A model that writes the tempo mode refuses some settings when a sample carries no tempo, so
 * one is added (120, "off"); true when it was.
 */
export function addDefaultTempo(
  metadata: SoundMetadata,
  caps: Pick<ModelCapabilities, 'supportsSampleTimeModeWrite' | 'sampleBpmRange'> | null,
): boolean {
  if (!caps?.supportsSampleTimeModeWrite || !caps.sampleBpmRange) return false;
  if (metadata['sound.bpm'] !== undefined) return false;
  const wants =
    metadata['sound.playmode'] !== undefined ||
    metadata['sample.mode'] !== undefined ||
    metadata['time.mode'] !== undefined ||
    zonesOf(metadata) !== undefined;
  if (!wants) return false;
  metadata['sound.bpm'] = clampTo(120, caps.sampleBpmRange);
  metadata['time.mode'] = 'off';
  return true;
}

const PLAYMODE_VALUES = ['oneshot', 'key', 'legato', 'loop'];
const TIME_MODE_VALUES = ['off', 'bpm', 'bar'];

/** Checks the device silently ignores or refuses; warnings only. True when all hold. */
export function metadataInvariantsHold(metadata: SoundMetadata): boolean {
  const problems: string[] = [];
  const playmode = metadata['sound.playmode'];
  if (playmode !== undefined) {
    if (metadata['envelope.release'] === undefined)
      problems.push(
        'sound.playmode written without envelope.release - the device will silently ignore the playmode change.  Pair them in the same METADATA_SET write (oneshot=255, key=15, legato=keep previous).',
      );
    if (typeof playmode !== 'string')
      problems.push(
        `sound.playmode must be a string (got ${typeof playmode}).  Integer writes are rejected by the device with status 0x01.`,
      );
    else if (!PLAYMODE_VALUES.includes(playmode))
      problems.push(
        `sound.playmode "${playmode}" is not a recognised value.  Expected one of: ${PLAYMODE_VALUES.join(', ')}.`,
      );
  }
  const timeMode = metadata['time.mode'];
  if (timeMode !== undefined) {
    if (typeof timeMode !== 'string')
      problems.push(
        `time.mode must be a string (got ${typeof timeMode}).  Integer writes are rejected by the device with status 0x01.  The integer enum ordering is also contested between peer protocol docs, so the string form is the only safe choice.`,
      );
    else if (!TIME_MODE_VALUES.includes(timeMode))
      problems.push(
        `time.mode "${timeMode}" is not a recognised value.  Expected one of: ${TIME_MODE_VALUES.join(', ')}.`,
      );
  }
  for (const p of problems) debugWarn(`[metadataInvariants] ${p}`);
  return problems.length === 0;
}

// ---- the policy ------------------------------------------------------------------------------------

export interface SerialCheck {
  ok: boolean;
  [detail: string]: unknown;
}

export interface SerialRule {
  check(originSerial: string | undefined, targetSerial: string | undefined): SerialCheck;
  message(failure: SerialCheck): string;
  onFail: 'block' | 'confirm';
}

export interface PolicyOptions {
  serialRule?: SerialRule;
  context?: { originSerial?: string; targetSerial?: string; confirmed?: boolean };
  /** "conservative": an unrecognised product takes only One Shot and Key and no tempo. */
  unknownDevice?: 'conservative' | 'pass';
  unverifiedEnabled?: boolean;
  skipZoneNoteCheck?: boolean;
  deferSoundClamps?: boolean;
  omitDefaultBpmValue?: boolean;
}

export interface PolicyResult {
  metadata: SoundMetadata;
  blockedReason?: string;
  adjustments: Adjustment[];
  confirm?: { message: string; failure: SerialCheck };
}

const ZONE_NOTE_KEYS: [key: string, name: string][] = [
  ['sound.rootnote', 'root note'],
  ['sample.lokey', 'low key'],
  ['sample.hikey', 'high key'],
];

const isMidiNote = (v: unknown) =>
  typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 127;

function zoneNoteProblem(zones: unknown[]): string | undefined {
  for (let i = 0; i < zones.length; i++) {
    const zone = zones[i];
    if (typeof zone !== 'object' || zone === null) continue;
    for (const [key, name] of ZONE_NOTE_KEYS) {
      const value = (zone as Record<string, unknown>)[key];
      if (value !== undefined && !isMidiNote(value))
        return `Zone ${i + 1}'s ${name} is ${String(value)}, but MIDI notes run from 0 to 127. Set it in the Multisample Editor and send it again.`;
    }
  }
  return undefined;
}

const blocked = (metadata: SoundMetadata, reason: string): PolicyResult => ({
  metadata,
  blockedReason: reason,
  adjustments: [],
});

/** Fits a sound's settings to the product's model for one write. */
export function applyWritePolicy(
  product: string | null | undefined,
  slot: number | null | undefined,
  metadata: SoundMetadata,
  intent: WriteIntent = 'cross-device',
  options: PolicyOptions = {},
): PolicyResult {
  const model = modelFromName(product);
  if (model && typeof slot === 'number' && isRomLockedSlot(model, slot))
    return blocked(metadata, romSlotMessage(model, slot));

  if (options.serialRule) {
    const rule = options.serialRule;
    const failure = rule.check(options.context?.originSerial, options.context?.targetSerial);
    if (!failure.ok) {
      if (rule.onFail === 'block') return blocked(metadata, rule.message(failure));
      if (!options.context?.confirmed)
        return {
          metadata,
          adjustments: [],
          confirm: { message: rule.message(failure), failure },
        };
    }
  }

  if (!model && options.unknownDevice !== 'conservative') return { metadata, adjustments: [] };

  const rules = rulesFor(model);
  const out: SoundMetadata = structuredClone(metadata);
  const adjustments: Adjustment[] = [];
  let changed = false;
  const sameDevice = intent === 'same-device';

  // Zones.
  const zones = zonesOf(out);
  if (rules.caps && model && isMultisampleSettings(out)) {
    const state = multisampleState(model, zones?.length ?? 0, options.unverifiedEnabled);
    if (state) {
      if (intent !== 'cross-device')
        return blocked(metadata, multisampleMessage(model, state, zones?.length ?? 0));
      out['sample.mode'] = 'single';
      delete out.regions;
      adjustments.push({ kind: 'regions-dropped', reason: state });
      changed = true;
    } else if (!sameDevice && !rules.caps.multisampleRegionLoopPoints && zones) {
      let moved = false;
      for (const zone of zones) {
        if (typeof zone !== 'object' || zone === null) continue;
        const z = zone as Record<string, unknown>;
        if (z['sound.loopstart'] !== -1 || z['sound.loopend'] !== -1) moved = true;
        z['sound.loopstart'] = -1;
        z['sound.loopend'] = -1;
      }
      if (moved) {
        adjustments.push({ kind: 'loop-points-dropped' });
        changed = true;
      }
    }
  }

  if (intent === 'new-upload' && !options.skipZoneNoteCheck) {
    const z = zonesOf(out);
    const problem = z && zoneNoteProblem(z);
    if (problem) return blocked(metadata, problem);
  }

  // Play mode.
  const playmode = out['sound.playmode'];
  if (playmode !== undefined && !rules.playmodes.includes(playmode as string)) {
    if (intent === 'new-upload' && model)
      return blocked(
        metadata,
        playmodeMessage(model, String(playmode), isMultisampleSettings(out)),
      );
    delete out['sound.playmode'];
    adjustments.push({ kind: 'playmode-dropped', playmode: String(playmode) });
    changed = true;
  }

  // Tempo.
  if (!sameDevice) {
    const hasTempo = out['time.mode'] !== undefined || out['sound.bpm'] !== undefined;
    if (!rules.timeModeWrite) {
      if (hasTempo) {
        delete out['time.mode'];
        delete out['sound.bpm'];
        adjustments.push({ kind: 'time-mode-dropped' });
        changed = true;
      }
    } else if (rules.bpmRange && !options.deferSoundClamps && out['sound.bpm'] !== undefined) {
      const bpm = out['sound.bpm'];
      if (!isTempo(bpm)) {
        delete out['time.mode'];
        delete out['sound.bpm'];
        adjustments.push({ kind: 'time-mode-dropped' });
        changed = true;
      } else if (clampTo(bpm, rules.bpmRange) !== bpm) {
        const to = clampTo(bpm, rules.bpmRange);
        out['sound.bpm'] = to;
        adjustments.push({ kind: 'bpm-clamped', from: bpm, to });
        changed = true;
      }
    }
    if (addDefaultTempo(out, rules.caps)) {
      changed = true;
      if (options.omitDefaultBpmValue) delete out['sound.bpm'];
    }
  }

  // Sound settings.
  if (rules.caps && model && !options.deferSoundClamps) {
    const ranges = soundRangesFor(model);
    for (const setting of Object.keys(RANGE_NAMES) as SoundRangeKey[]) {
      const value = out[setting];
      if (typeof value !== 'number' || !Number.isFinite(value)) continue;
      const to = clampTo(value, ranges[setting]);
      if (to === value) continue;
      out[setting] = to;
      adjustments.push({ kind: 'value-clamped', setting, from: value, to, model });
      changed = true;
    }
  }

  return { metadata: changed ? out : metadata, adjustments };
}

/**
 * What the device holds after a write: the policy's settings with what the device finally took
 * after a refusal (zones, root note, dropped keys), for a copy of the sound kept here.
 */
export function settingsHeldAfterWrite(
  product: string | null | undefined,
  options: {
    slot?: number;
    intent?: WriteIntent;
    zonesAfterRefusal?: unknown[];
    droppedAfterRefusal?: string[];
    rootNoteAfterRefusal?: number;
  },
  metadata: SoundMetadata,
): SoundMetadata {
  const policy = applyWritePolicy(product, options.slot, metadata, options.intent);
  if (policy.blockedReason !== undefined) return metadata;
  const held = structuredClone(policy.metadata);
  if (options.zonesAfterRefusal) held.regions = structuredClone(options.zonesAfterRefusal);
  if (options.rootNoteAfterRefusal !== undefined)
    held['sound.rootnote'] = options.rootNoteAfterRefusal;
  for (const key of options.droppedAfterRefusal ?? []) delete held[key];
  return held;
}

// ---- pre-checks for pages ----------------------------------------------------------------------------

export function multisamplePrecheck(
  product: string | null | undefined,
  options: { zoneCount: number; unverifiedEnabled?: boolean },
): string | undefined {
  const model = modelFromName(product);
  if (!model) return undefined;
  const state = multisampleState(model, options.zoneCount, options.unverifiedEnabled);
  return state && multisampleMessage(model, state, options.zoneCount);
}

export function playmodePrecheck(
  product: string | null | undefined,
  playmode: string,
  isMultisample: boolean,
  options: { zoneCount?: number; unverifiedEnabled?: boolean } = {},
): string | undefined {
  const model = modelFromName(product);
  if (!model) return undefined;
  if (isMultisample) {
    const state = multisampleState(model, options.zoneCount ?? 0, options.unverifiedEnabled);
    if (state) return multisampleMessage(model, state, options.zoneCount ?? 0);
  }
  return capabilitiesOf(model).supportedUploadPlaymodes.includes(playmode as never)
    ? undefined
    : playmodeMessage(model, playmode, false);
}

export function multisampleBetaNotice(
  product: string | null | undefined,
  options: { unverifiedEnabled?: boolean },
): { title: string; message: string } | undefined {
  const model = modelFromName(product);
  if (!model || !options.unverifiedEnabled) return undefined;
  const caps = capabilitiesOf(model);
  if (caps.multisampleUpload !== 'unverified') return undefined;
  return {
    title: `Beta: Not Yet Verified on the ${model}`,
    message: `I haven't checked this on a real ${caps.displayName} yet. Back up your device first and send to an empty slot.`,
  };
}

/** The policy as a new upload; sound clamps wait for multisamples only, others pass as given. */
export function fitNewUpload(
  product: string | null | undefined,
  metadata: SoundMetadata,
  options: PolicyOptions = {},
): { metadata: SoundMetadata; blockedReason?: string } {
  if (!isMultisampleSettings(metadata)) return { metadata };
  const result = applyWritePolicy(product, undefined, metadata, 'new-upload', {
    ...options,
    deferSoundClamps: true,
  });
  return { metadata: result.metadata, blockedReason: result.blockedReason };
}
