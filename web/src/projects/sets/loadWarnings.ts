// What the load dialog says of a set before it goes to a device: the model the set is for, and
// the members whose sounds did not all copy into the library.
import { listNames } from '../../platform/exportSaving';
import { modelFromNameOrTags, type ModelId } from '../../sampler/models';
import { missingSoundsValid, type LibraryProject, type ProjectMetadata } from '../store/types';

type Member = Pick<ProjectMetadata, 'sourceDeviceModel' | 'tags'>;

/** The models a set's projects come from, each once, in member order. */
export function setModels(members: readonly Member[]): ModelId[] {
  const out: ModelId[] = [];
  for (const m of members) {
    const model = modelFromNameOrTags(m.sourceDeviceModel, m.tags);
    if (model && !out.includes(model)) out.push(model);
  }
  return out;
}

export const MIXED_MODELS_TITLE = 'Mixed device types';

type MissingMember = Pick<
  LibraryProject,
  'name' | 'missingSounds' | 'modifiedAt' | 'sourceDevice' | 'sourceSlot'
>;

/** Whether Retry Missing Samples can fill the project from the EP it came from. */
function offersRetry(p: MissingMember): boolean {
  if (!p.sourceDevice || !missingSoundsValid(p)) return false;
  const everyFileKnown = p.missingSounds!.sounds.every((s) => s.file !== undefined);
  return everyFileKnown || !!p.sourceSlot;
}

/** The sentence naming members that miss sounds, or null when none does. */
export function missingBeforeSendWarning(members: readonly MissingMember[]): string | null {
  const missing = members.filter(
    (p) => missingSoundsValid(p) && p.missingSounds!.sounds.length > 0,
  );
  if (missing.length === 0) return null;
  let text: string;
  if (missing.length === 1) {
    const only = missing[0];
    const k = only.missingSounds!.sounds.length;
    text = `${only.name} is missing ${k} of its ${only.missingSounds!.soundCount} sounds, so they won't be sent.`;
  } else {
    text = `${listNames(missing.map((p) => p.name))} are missing sounds, so those won't be sent.`;
  }
  if (missing.some(offersRetry))
    text += ' Retry Missing Samples in the Project Library can still copy them.';
  return text;
}
