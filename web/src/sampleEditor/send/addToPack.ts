// Add to Pack: the editor's built sample goes into a sample pack through the pack store, which
// converts it as the Sample Packs import does. The window's texts and the proposed pack name
// live here so the page only draws them.
import { hasTngeChunk } from '../../audio/samplerWav';
import { errorMessage } from '../../platform/errors';
import type { PackEntry, PackSummary } from '../../projects/packs/store';
import type { EditorDocument } from '../document';
import { buildSampleFile } from './buildSample';
import { pitchCheckPasses, saveFileName, type SendFlowDeps } from './editorSend';

export const PACK_NAME_MAX = 80;
export const ADD_FAILED = "The sample couldn't be added to the pack.";
const NOT_MADE = "Nothing was added: the sample couldn't be made. Try Save Sample to check it.";

/** What the window says above the list of packs. */
export function addToPackIntro(sampleName: string): string {
  const name = sampleName.trim() ? `"${sampleName.trim()}"` : 'The sample';
  return `${name} goes into the pack with its play mode and settings. A multisample keeps its zones.`;
}

/** "<preset> Pack", or for an unnamed preset the first "Pack <n>" no pack is called yet. */
export function proposedPackName(presetName: string, packNames: readonly string[]): string {
  const preset = presetName.trim();
  if (preset && preset !== 'New Sample') return `${preset} Pack`.slice(0, PACK_NAME_MAX);
  const taken = new Set(packNames.map((n) => n.trim().toLowerCase()));
  let n = 1;
  while (taken.has(`pack ${n}`)) n++;
  return `Pack ${n}`;
}

export const packCountLabel = (pack: Pick<PackSummary, 'sampleCount'>) =>
  `${pack.sampleCount} ${pack.sampleCount === 1 ? 'sample' : 'samples'}`;

export type PackChoice = { packId: string } | { newPackName: string };

/** Whether the window's Add to Pack can be pressed. */
export function canAddToPack(loaded: boolean, choice: PackChoice | null): boolean {
  if (!loaded || !choice) return false;
  if ('packId' in choice) return choice.packId !== '';
  const name = choice.newPackName.trim();
  return name.length > 0 && name.length <= PACK_NAME_MAX;
}

export interface PackAdder {
  addFromSampleEditor(
    target: PackChoice,
    file: { fileName: string; bytes: Uint8Array; name?: string },
  ): Promise<{ packId: string; entry: PackEntry }>;
}

export type AddToPackResult =
  | { status: 'added'; packId: string; title: 'Added to Pack'; message: string }
  /** The window stays open and shows `error`. */
  | { status: 'failed'; error: string }
  | { status: 'cancelled' };

/** The pitch check, the build, then the add; the toast's text on success. */
export async function addToPack(
  doc: EditorDocument,
  choice: PackChoice,
  packName: string,
  store: PackAdder,
  deps: SendFlowDeps,
): Promise<AddToPackResult> {
  if (!(await pitchCheckPasses(doc, 'save', deps))) return { status: 'cancelled' };
  let built;
  try {
    built = await (deps.build ?? buildSampleFile)(doc);
  } catch {
    return { status: 'failed', error: NOT_MADE };
  }
  if (!built.ok)
    return {
      status: 'failed',
      error: built.error ? `Nothing was added. ${built.error}` : NOT_MADE,
    };
  const target: PackChoice =
    'packId' in choice ? choice : { newPackName: choice.newPackName.trim() };
  try {
    const { packId, entry } = await store.addFromSampleEditor(target, {
      fileName: saveFileName(built.sample),
      bytes: built.sample.wavData,
      name: built.sample.sampleName,
    });
    // The import keeps the device settings only where it can carry them over.
    const plain = !hasTngeChunk(entry.audioData);
    const where = 'packId' in target ? packName : target.newPackName;
    return {
      status: 'added',
      packId,
      title: 'Added to Pack',
      message: plain
        ? `"${entry.name}" is in ${where}, as a plain sample: its device settings couldn't be kept.`
        : `"${entry.name}" is in ${where}.`,
    };
  } catch (e) {
    return { status: 'failed', error: errorMessage(e) || ADD_FAILED };
  }
}
