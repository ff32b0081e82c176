// Rewrites a decoded project for another sampler model: pad, pattern, settings and effects
// files take the target's sizes, features the target lacks are dropped or turned off, and every
// change is reported in words. The source project is never changed: each rewritten record is a
// fresh copy, so a failed or abandoned conversion leaves the library's copy as it was.
import { decodeFxSettings } from '../codec/fx';
import { summarizeGroups } from '../codec/project';
import { emptyRecords, setOwn } from '../codec/records';
import {
  GROUP_IDS,
  type FxSettings,
  type GroupId,
  type PadRecord,
  type PatternRecord,
  type ProjectSettings,
  type SamplerProject,
} from '../codec/types';
import { EFFECT_NAMES } from '../playback/masterEffect';
import { capabilitiesOf, type ModelId } from '../../sampler/models';
import { plural } from '../../platform/plural';

export type IssueSeverity = 'info' | 'warning' | 'blocker';

export interface ConversionIssue {
  severity: IssueSeverity;
  code: string;
  message: string;
  group?: GroupId;
  padNumber?: number;
  pattern?: string;
}

export interface DroppedPad {
  group: GroupId;
  padNumber: number;
  soundId: number;
  soundName?: string;
  reason: 'synth';
}

export interface ConversionReport {
  sourceModel: ModelId;
  targetModel: ModelId;
  padsCarried: number;
  droppedPads: DroppedPad[];
  patternsCarried: number;
  issues: ConversionIssue[];
  referencedSoundIds: number[];
}

export type ConversionResult =
  { ok: true; project: SamplerProject; report: ConversionReport } | { ok: false; message: string };

const SYNTH_FROM = 1000;
const BPM_LOOP_PLAY_MODE = 3;
const PLAY_MODE_BYTE = 23;
const EFFECT_SLOT_7 = 7;
const FX_TRAILING_DEFAULT = [0, 0, 0, 128, 0, 0, 0, 128];
const FX_TRAILING_SIZE = 8;

const padLabel = (group: GroupId, padNumber: number) => `Pad ${group.toUpperCase()}${padNumber}`;

/** The most events a pattern header of this size can state. */
export function patternEventLimit(headerSize: number): number {
  return headerSize === 6 ? 65_534 : 255;
}

/** Bytes copied into a buffer of `size`, cut or padded with zeros. */
function resized(bytes: Uint8Array, size: number): Uint8Array {
  const out = new Uint8Array(size);
  out.set(bytes.subarray(0, size));
  return out;
}

function convertPad(pad: PadRecord, size: number, keepLoopMode: boolean) {
  let out: PadRecord = { ...pad, unknown1: [...pad.unknown1] as [number, number] };
  let wasResized = false;
  let normalised = false;
  if (pad.rawBytes && pad.rawBytes.length !== size) {
    const raw = resized(pad.rawBytes, size);
    out = {
      ...out,
      rawBytes: raw,
      unknown2: raw.length > 26 ? raw[26] : 0,
      unknown3: raw.length > 27 ? raw[27] : 0,
      unknown4: raw.length > 28 ? raw[28] : 0,
    };
    wasResized = true;
  } else if (pad.rawBytes) {
    out.rawBytes = pad.rawBytes.slice();
  }
  if (!keepLoopMode && pad.playMode === BPM_LOOP_PLAY_MODE) {
    out.playMode = 0;
    if (out.rawBytes && out.rawBytes.length > PLAY_MODE_BYTE) out.rawBytes[PLAY_MODE_BYTE] = 0;
    normalised = true;
  }
  return { pad: out, wasResized, normalised };
}

function effectName(model: ModelId, type: number): string {
  if (type === EFFECT_SLOT_7) return capabilitiesOf(model).effectType7 ?? 'slot 7';
  return EFFECT_NAMES[type] ?? `slot ${type}`;
}

/** An effects file rebuilt at the target's size and parameter count. */
function rebuiltFx(fx: FxSettings, sourceSize: number, size: number, params: number): FxSettings {
  const out = new Uint8Array(size);
  const v = new DataView(out.buffer);
  v.setUint32(0, fx.header >>> 0, true);
  v.setUint32(4, fx.effectType >>> 0, true);
  for (let i = 0; i < params; i++)
    v.setFloat32(8 + 4 * i, fx.params[i] ?? (i === 34 ? 0 : 0.5), true);
  const tail = 8 + 4 * params;
  if (tail + FX_TRAILING_SIZE <= size) {
    const carried = sourceSize >= tail + FX_TRAILING_SIZE ? fx.trailingBytes : FX_TRAILING_DEFAULT;
    out.set(carried.slice(0, FX_TRAILING_SIZE), tail);
  }
  return decodeFxSettings(out);
}

function hadSettingsEntry(project: SamplerProject): boolean {
  return (
    project.settings.rawBytes !== undefined ||
    project.sourceEntries.some((e) => e.name === 'settings')
  );
}

/** A copy of `project` written the way `target` writes its files, with what changed. */
export function convertProject(
  project: SamplerProject,
  source: ModelId,
  target: ModelId,
): ConversionResult {
  if (source === target)
    return {
      ok: false,
      message: `Source and target device are both ${source}; nothing to convert`,
    };
  const s = capabilitiesOf(source);
  const t = capabilitiesOf(target);
  const issues: ConversionIssue[] = [];
  const droppedPads: DroppedPad[] = [];

  // Pads
  const groups = { a: [], b: [], c: [], d: [] } as Record<GroupId, PadRecord[]>;
  let padsResized = 0;
  for (const group of GROUP_IDS)
    for (const pad of project.groups[group]) {
      if (pad.soundId >= SYNTH_FROM && !t.supportsSynth) {
        droppedPads.push({
          group,
          padNumber: pad.padNumber,
          soundId: pad.soundId,
          ...(pad.soundName ? { soundName: pad.soundName } : {}),
          reason: 'synth',
        });
        issues.push({
          severity: 'warning',
          code: 'synth-pad-dropped',
          group,
          padNumber: pad.padNumber,
          message: `${padLabel(group, pad.padNumber)}: Super Tone synth sounds only exist on the EP-40, so this pad cannot carry over and was removed`,
        });
        continue;
      }
      const c = convertPad(pad, t.padWriteSize, t.supportsBpmSyncedLoopPlayMode);
      if (c.wasResized) padsResized++;
      if (c.normalised)
        issues.push({
          severity: 'warning',
          code: 'play-mode-normalised',
          group,
          padNumber: pad.padNumber,
          message: `${padLabel(group, pad.padNumber)}: BPM-synced loop play mode is EP-40 only; changed to One Shot (the BPM time-stretch setting is kept)`,
        });
      groups[group].push(c.pad);
    }
  if (padsResized > 0)
    issues.push({
      severity: 'info',
      code: 'pads-resized',
      message: `${plural(padsResized, 'pad record')} rewritten in the ${t.displayName}'s ${t.padWriteSize}-byte form`,
    });

  // Patterns
  const patterns = emptyRecords<PatternRecord>();
  const targetFlag = t.patternHeaderSize === 6 ? 1 : 0;
  const limit = patternEventLimit(t.patternHeaderSize);
  let headersConverted = 0;
  for (const name of Object.keys(project.patterns).sort()) {
    const pattern = project.patterns[name];
    const differs =
      pattern.headerSize !== t.patternHeaderSize || (pattern.version & 0xff) !== targetFlag;
    const count = pattern.events.length;
    if (differs && count > limit)
      issues.push({
        severity: 'blocker',
        code: 'pattern-too-long',
        pattern: name,
        message: `Pattern ${name} has ${count} notes and automation points. Kestrin can write up to ${limit} for the ${target} ${t.displayName}. Your library project is unchanged. Remove some notes or automation from the pattern on the source device, pull the project again, then convert.`,
      });
    if (differs) {
      headersConverted++;
      setOwn(patterns, name, {
        ...pattern,
        headerSize: t.patternHeaderSize as 4 | 6,
        version: (pattern.version & 0xff00) | targetFlag,
        events: pattern.events.map((e) => ({ ...e })),
        trailingBytes: pattern.trailingBytes.slice(),
        rawBytes: undefined,
      });
    } else {
      setOwn(patterns, name, { ...pattern, events: pattern.events.map((e) => ({ ...e })) });
    }
  }
  if (headersConverted > 0)
    issues.push({
      severity: 'info',
      code: 'pattern-headers-converted',
      message: `${plural(headersConverted, 'pattern file')} rewritten with the ${t.patternHeaderSize}-byte header the target expects`,
    });

  // Settings
  let settings: ProjectSettings = {
    ...project.settings,
    params: [...project.settings.params],
    trailingBytes: [...project.settings.trailingBytes] as [number, number],
  };
  const oldRaw = project.settings.rawBytes;
  if (hadSettingsEntry(project) && oldRaw) {
    const len = t.settingsWriteLength;
    const raw = resized(oldRaw, len);
    settings = {
      ...settings,
      rawBytes: raw,
      trailingBytes: [raw.length > 220 ? raw[220] : 0, raw.length > 221 ? raw[221] : 0],
    };
    const cut = oldRaw.subarray(Math.min(len, oldRaw.length));
    if (cut.some((b) => b !== 0))
      issues.push({
        severity: 'warning',
        code: 'settings-resized',
        message: `Project settings rewritten in the ${len}-byte form; ${plural(cut.length, 'trailing byte')} of newer-firmware settings could not be carried`,
      });
    else if (oldRaw.length !== len)
      issues.push({
        severity: 'info',
        code: 'settings-resized',
        message: `Project settings rewritten in the ${len}-byte form (was ${oldRaw.length})`,
      });
  }

  // Effects
  let fxSettings = project.fxSettings;
  if (fxSettings) {
    const oldSize = fxSettings.rawBytes?.length ?? t.fxSettingsLength;
    let fx: FxSettings = {
      ...fxSettings,
      params: [...fxSettings.params],
      trailingBytes: [...fxSettings.trailingBytes],
      rawBytes: fxSettings.rawBytes?.slice(),
    };
    if (fx.effectType === EFFECT_SLOT_7) {
      const from = effectName(source, EFFECT_SLOT_7);
      if (t.effectType7) {
        if (t.effectType7 !== s.effectType7)
          issues.push({
            severity: 'warning',
            code: 'fx-slot7-remapped',
            message: `Effect slot 7 differs between devices: the source's ${from} becomes ${t.effectType7} on the ${t.displayName} (same knob positions, different effect)`,
          });
      } else {
        fx = { ...fx, effectType: 0 };
        if (fx.rawBytes && fx.rawBytes.length >= 8)
          new DataView(fx.rawBytes.buffer).setUint32(4, 0, true);
        issues.push({
          severity: 'warning',
          code: 'fx-slot7-disabled',
          message: `The ${from} effect has no equivalent on the ${t.displayName}; the master effect was set to OFF`,
        });
      }
    }
    if (oldSize !== t.fxSettingsLength) {
      fx = rebuiltFx(fx, oldSize, t.fxSettingsLength, t.fxParamCount);
      issues.push({
        severity: 'info',
        code: 'fx-resized',
        message: `Effects settings rewritten in the ${t.fxSettingsLength}-byte form (was ${oldSize})`,
      });
    }
    fxSettings = fx;
  }

  const groupSummaries = summarizeGroups(groups);
  const converted: SamplerProject = {
    ...project,
    groups,
    settings,
    patterns,
    ...(fxSettings ? { fxSettings } : {}),
    groupSummaries,
  };
  const referencedSoundIds = [
    ...new Set(
      GROUP_IDS.flatMap((g) => groups[g].filter((p) => p.soundId > 0).map((p) => p.soundId)),
    ),
  ].sort((a, b) => a - b);
  return {
    ok: true,
    project: converted,
    report: {
      sourceModel: source,
      targetModel: target,
      padsCarried: groupSummaries.reduce((n, g) => n + g.assignedPads, 0),
      droppedPads,
      patternsCarried: Object.keys(patterns).length,
      issues,
      referencedSoundIds,
    },
  };
}

/** Whether a report stops the conversion. */
export const isBlocked = (report: ConversionReport): boolean =>
  report.issues.some((i) => i.severity === 'blocker');
