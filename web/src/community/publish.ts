// Publishing the patch open in the Sample Editor: the form's rules, the upload's file name and
// metadata. The patch is the editor's own sampler WAV, so what is shared is what a send would put
// on the device.
import type { EditorDocument } from '../sampleEditor/document';
import {
  buildSampleFile,
  NO_SAMPLES_TO_EXPORT,
  type BuildOptions,
} from '../sampleEditor/send/buildSample';
import type { VantorelClient } from './client';
import type { SignInSession } from './session';

export interface OpenPatch {
  bytes: Uint8Array;
  sampleName: string;
}

/** The open patch as sampler WAV bytes; null when the editor offers none. */
export type OpenPatchSource = () => Promise<OpenPatch | null>;

export interface PublishForm {
  title: string;
  description: string;
  deviceId: string;
  typeId: string;
  licenceId: string;
  genreIds: string[];
  tags: string;
}

export const PUBLISH_REASON =
  'A title (3+), a description (10+) and at least one tag are required.';

/** A fresh form; the title starts as the editor's preset name. */
export const newPublishForm = (presetName = ''): PublishForm => ({
  title: presetName,
  description: '',
  deviceId: 'ep-133',
  typeId: 'sample',
  licenceId: 'cc0',
  genreIds: [],
  tags: '',
});

export const tagsOf = (text: string): string[] =>
  text
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');

export function canPublish(f: PublishForm): boolean {
  return (
    f.title.trim().length >= 3 &&
    f.description.trim().length >= 10 &&
    tagsOf(f.tags).length > 0 &&
    !!f.deviceId &&
    !!f.typeId &&
    !!f.licenceId
  );
}

/** The patch's sample name, else the title, else "patch"; other characters become one "_". */
export function publishFileName(sampleName: string, title: string): string {
  const base = sampleName || title || 'patch';
  return `${base.replace(/[^A-Za-z0-9._ -]+/g, '_')}.wav`;
}

export class PublishError extends Error {}

/** The editor's document as the patch to publish; an editor without samples offers none. */
export async function patchFromEditor(
  doc: EditorDocument,
  options: BuildOptions = {},
): Promise<OpenPatch | null> {
  const built = await buildSampleFile(doc, options);
  if (built.ok) return { bytes: built.sample.wavData, sampleName: built.sample.sampleName };
  if (built.error === NO_SAMPLES_TO_EXPORT) return null;
  // A patch that cannot be built says why rather than passing for an empty editor.
  throw new PublishError(built.error);
}

export async function publishPatch(
  form: PublishForm,
  deps: {
    client: VantorelClient;
    session: SignInSession;
    track: (name: string, properties?: Record<string, unknown>) => void;
    openPatch: OpenPatchSource;
  },
): Promise<{ slug: string; held: boolean }> {
  if (deps.session.getAuthState().status !== 'signed-in' || !deps.session.token())
    throw new PublishError('Please sign in to publish.');
  deps.track('vantorel_publish_start', { device: form.deviceId, type: form.typeId });
  await deps.session.ensureFreshToken();
  const patch = await deps.openPatch();
  if (!patch || patch.bytes.length === 0)
    throw new PublishError('There is no patch loaded to publish.');
  const result = await deps.client.publish({
    bytes: patch.bytes,
    filename: publishFileName(patch.sampleName, form.title),
    contentType: 'audio/wav',
    meta: {
      title: form.title.trim(),
      description: form.description.trim(),
      typeId: form.typeId,
      deviceId: form.deviceId,
      licenceId: form.licenceId,
      genreIds: form.genreIds,
      tags: tagsOf(form.tags),
      bpm: null,
      musicalKey: null,
      sourceApp: 'kestrin',
    },
  });
  deps.track('vantorel_publish_success', { slug: result.slug, held: result.held });
  return result;
}
