// Whether a project can go to a model, and what the user is told before it does.
import { parseWavFile } from '../audio/wav';
import type { GroupSummary } from '../projects/codec';
import type { ProjectSample } from '../projects/store/types';
import type { SoundMetadata } from './metadata';
import { adjustmentLabel, applyWritePolicy } from './writePolicy';
import { isModelId, modelFromName, modelFromNameOrTags } from './models';
import { dedupe } from './projectPushSpace';
import { plural } from '../platform/plural';

export interface SampleSettingsChange {
  soundId: number;
  name: string;
  /** The write policy's changes, as the settings notices word them. */
  changes: string[];
}

export interface Compatibility {
  compatible: boolean;
  warning: boolean;
  message: string | null;
  incompatibleFeatures: string[];
  intent: 'same-device' | 'cross-device';
  sampleAdjustments: SampleSettingsChange[];
}

/**
 * How each sound's settings change when it goes to another model: the write policy run on its
 * name, WAV format and settings. Sounds that keep every setting are left out.
 */
export function sampleSettingsChanges(
  samples: readonly ProjectSample[],
  target: string,
): SampleSettingsChange[] {
  const out: SampleSettingsChange[] = [];
  for (const sample of dedupe(samples)) {
    const name = sample.name || `sample_${sample.soundId}`;
    // A stored row keeps its audio in its folder: its own settings still say what changes.
    const header = sample.wavData.length > 0 ? parseWavFile(sample.wavData) : null;
    const own =
      typeof sample.metadata === 'object' && sample.metadata !== null
        ? (sample.metadata as SoundMetadata)
        : {};
    const metadata: SoundMetadata = {
      ...own,
      name,
      ...(header ? { channels: header.channels, samplerate: header.sampleRate } : {}),
    };
    const { adjustments } = applyWritePolicy(target, null, metadata, 'cross-device');
    if (adjustments.length > 0)
      out.push({ soundId: sample.soundId, name, changes: adjustments.map(adjustmentLabel) });
  }
  return out;
}

const padCount = (n: number, kind: string) => plural(n, `${kind} pad`);

/** Whether a project can go to a model, and what to tell the user before it does. */
export function projectCompatibility(
  project: {
    sourceDeviceModel?: string;
    tags?: readonly string[];
    groups: readonly GroupSummary[];
    samples?: readonly ProjectSample[];
  },
  target: string | null | undefined,
): Compatibility {
  const source = modelFromNameOrTags(project.sourceDeviceModel, project.tags ?? []);
  const to = isModelId(target) ? target : modelFromName(target);
  const intent = source !== null && source === to ? 'same-device' : 'cross-device';
  const sampleAdjustments =
    to && intent === 'cross-device' ? sampleSettingsChanges(project.samples ?? [], to) : [];
  // Without a known source the only warning is a sound whose settings change.
  const ok = (message: string | null): Compatibility => ({
    compatible: true,
    warning: message !== null || sampleAdjustments.length > 0,
    message,
    incompatibleFeatures: [],
    intent,
    sampleAdjustments,
  });
  if (!to || source === to) return { ...ok(null), warning: false };
  if (to === 'EP-40')
    return ok(
      source
        ? `This project was created on ${source}. It should work on ${to} but some features may differ.`
        : null,
    );
  const synth = project.groups.reduce((n, g) => n + (g.padTypes.synth ?? 0), 0);
  const loop = project.groups.reduce((n, g) => n + (g.padTypes.loop ?? 0), 0);
  if (synth > 0 || loop > 0) {
    const kinds = [
      ...(synth > 0 ? [padCount(synth, 'synth')] : []),
      ...(loop > 0 ? [padCount(loop, 'loop')] : []),
    ];
    return {
      compatible: false,
      warning: true,
      message: `This project uses ${kinds.join(' and ')} which ${to} does not support.`,
      incompatibleFeatures: [...(synth > 0 ? ['synth'] : []), ...(loop > 0 ? ['loop'] : [])],
      intent,
      sampleAdjustments,
    };
  }
  return ok(
    source
      ? `This project was created on ${source}. Pushing to ${to} as a sample-only project.`
      : null,
  );
}
