// "Convert for Another Device": the preview's words and the converted copy the library adds.
import { decodeProject, encodeProject } from '../codec';
import { capabilitiesOf, modelFromNameOrTags, type ModelId } from '../../sampler/models';
import type { LibraryProject, NewProject, ProjectSample } from '../store/types';
import { convertProject, type ConversionReport } from './convertProject';
import { plural } from '../../platform/plural';

export const CONVERTED_TAG = 'converted';
const MODEL_TAG = /^ep-?(40|133|1320)$/i;

export const fullName = (model: ModelId) => `${model} ${capabilitiesOf(model).displayName}`;

/** The model a library project records, from its field or its tags. */
export function sourceModelOf(p: Pick<LibraryProject, 'sourceDeviceModel' | 'tags'>) {
  return modelFromNameOrTags(p.sourceDeviceModel, p.tags);
}

export interface ConversionPreview {
  blocked: boolean;
  lines: string[];
  /** Why "Add to Library" is off, when it is. */
  disabledReason: string | null;
  /** Sounds the pads use that the project does not carry. */
  unbundled: number[];
}

export function conversionPreview(
  report: ConversionReport,
  bundled: readonly number[],
): ConversionPreview {
  const blockers = report.issues.filter((i) => i.severity === 'blocker');
  const carried = new Set(bundled);
  const unbundled = report.referencedSoundIds.filter((id) => !carried.has(id));
  const kept = report.referencedSoundIds.filter((id) => carried.has(id)).length;
  if (blockers.length > 0) {
    const target = `${report.targetModel} ${capabilitiesOf(report.targetModel).displayName}`;
    return {
      blocked: true,
      lines: [
        ...blockers.map((b) => b.message),
        `Nothing can be converted until ${blockers.length === 1 ? 'this pattern is' : 'these patterns are'} shorter.`,
      ],
      disabledReason:
        blockers.length === 1
          ? `Pattern ${blockers[0].pattern} is too long for the ${target}.`
          : `${blockers.length} patterns are too long for the ${target}.`,
      unbundled,
    };
  }
  return {
    blocked: false,
    lines: [
      `${plural(report.padsCarried, 'pad')} and ${plural(report.patternsCarried, 'pattern')} and all scenes carry over.`,
      `${plural(kept, 'bundled sample')} stay with the project.`,
      ...report.issues.filter((i) => i.severity === 'warning').map((i) => i.message),
    ],
    disabledReason: null,
    unbundled,
  };
}

export type ConvertOutcome =
  | { ok: true; project: NewProject; report: ConversionReport }
  | { ok: false; title: string; message: string };

/** The converted copy to add: the source record is read, never changed. */
export function convertedCopy(
  source: LibraryProject,
  from: ModelId,
  to: ModelId,
  fetched: readonly ProjectSample[] = [],
): ConvertOutcome {
  let decoded;
  try {
    decoded = decodeProject(source.tarData, source.name);
  } catch {
    return {
      ok: false,
      title: 'Conversion Failed',
      message: 'Could not read this project. It may be corrupt or still syncing.',
    };
  }
  const result = convertProject(decoded, from, to);
  if (!result.ok) return { ok: false, title: 'Conversion Failed', message: result.message };
  if (result.report.issues.some((i) => i.severity === 'blocker'))
    return { ok: false, title: 'Conversion Failed', message: result.report.issues[0].message };
  const used = new Set(result.report.referencedSoundIds);
  const samples: ProjectSample[] = [];
  const seen = new Set<number>();
  for (const s of [...source.samples, ...fetched])
    if (used.has(s.soundId) && !seen.has(s.soundId)) {
      seen.add(s.soundId);
      samples.push(s);
    }
  const tags = source.tags.filter((t) => !MODEL_TAG.test(t.trim()) && t !== CONVERTED_TAG);
  return {
    ok: true,
    report: result.report,
    project: {
      name: `${source.name} (${fullName(to)})`,
      tags: [...tags, CONVERTED_TAG],
      bpm: source.bpm,
      groups: result.project.groupSummaries,
      sourceDeviceModel: to,
      tarData: encodeProject(result.project),
      samples,
    },
  };
}

export function convertedText(name: string, fetched: number): string {
  const got = fetched > 0 ? ` ${plural(fetched, 'sound')} fetched from the device.` : '';
  return `${name} was saved to the library.${got}`;
}

export function fetchShortText(failed: number, wanted: number): string {
  return `${failed} of ${plural(wanted, 'sound')} failed to download from the device. Those pads will be silent unless the sounds already exist in the same slots on the target.`;
}
