// Publishing the patch open in the Sample Editor: the form's rules, the upload's file name and
// metadata. The editor's sampler WAV comes through `publishSource`; until an area plugs it in the
// page hides "Publish".
import type { VantorelClient } from './client';
import type { SignInSession } from './session';

export interface OpenPatch {
  bytes: Uint8Array;
  sampleName: string;
}

export const publishSource = {
  /** The editor's preset name, the form's starting title. */
  presetName: (): string => '',
  /** The open patch as sampler WAV bytes; null when the editor offers none. */
  openPatch: null as null | (() => Promise<OpenPatch | null>),
};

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

export const newPublishForm = (): PublishForm => ({
  title: publishSource.presetName(),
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

export async function publishPatch(
  form: PublishForm,
  deps: {
    client: VantorelClient;
    session: SignInSession;
    track: (name: string, properties?: Record<string, unknown>) => void;
  },
): Promise<{ slug: string; held: boolean }> {
  if (deps.session.getAuthState().status !== 'signed-in' || !deps.session.token())
    throw new PublishError('Please sign in to publish.');
  deps.track('vantorel_publish_start', { device: form.deviceId, type: form.typeId });
  await deps.session.ensureFreshToken();
  const patch = publishSource.openPatch ? await publishSource.openPatch() : null;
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
