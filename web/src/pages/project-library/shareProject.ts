// "Share on Vantorel": the size checks before and after the share package is built, then the
// publish. The package is built from the project's archive and samples only, so the device
// serial a pulled project records never leaves the machine.
import { track } from '../../platform/analytics';
import { buildSharePackage, SHARE_LIMIT_BYTES } from '../../projects/export/sharePackage';
import { recordBpm, type LibraryProject } from '../../projects/store/types';
import { shareBlockReason } from './libraryActions';

const MB = 1024 * 1024;

export interface ShareForm {
  title: string;
  description: string;
  device: string | null;
}

export interface ShareDeps {
  signedIn: () => boolean;
  size: (id: string, limit: number) => Promise<number>;
  get: (id: string) => Promise<LibraryProject | undefined>;
  publish: (u: {
    bytes: Uint8Array;
    filename: string;
    contentType: string;
    meta: unknown;
  }) => Promise<{ id: string; slug: string }>;
  webUrl: (slug: string) => string;
  now?: () => Date;
}

export type ShareOutcome =
  { ok: true; url: string } | { ok: false; title?: string; message: string };

export const SIGN_IN_FIRST: ShareOutcome = {
  ok: false,
  title: 'Sign in first',
  message:
    'Sharing needs a Vantorel account. Sign in from the Vantorel Network page, then come back here.',
};

export async function shareProject(
  projectId: string,
  form: ShareForm,
  deps: ShareDeps,
): Promise<ShareOutcome> {
  if (!deps.signedIn()) return SIGN_IN_FIRST;
  const blocked = shareBlockReason(form.title, form.device);
  if (blocked) return { ok: false, message: blocked };
  if (form.description.length > 2000)
    return { ok: false, message: 'The description can be up to 2,000 characters.' };
  track('project_share_started');
  const fail = (message: string): ShareOutcome => {
    track('project_share_failed');
    return { ok: false, message };
  };
  let size: number;
  let project: LibraryProject | undefined;
  try {
    size = await deps.size(projectId, SHARE_LIMIT_BYTES);
    if (size > SHARE_LIMIT_BYTES)
      return fail(
        `This project is over ${Math.floor(size / MB)} MB with its samples, past the 25 MB sharing limit.`,
      );
    project = await deps.get(projectId);
  } catch {
    project = undefined;
  }
  if (!project) return fail('The project could not be loaded from the library.');
  const at = (deps.now?.() ?? new Date()).toISOString();
  const zip = buildSharePackage({
    name: project.name,
    bpm: recordBpm(project),
    projectTar: project.tarData,
    samples: project.samples.map((s) => ({ soundId: s.soundId, name: s.name, wav: s.wavData })),
    ...(project.sourceDeviceModel ? { sourceDeviceModel: project.sourceDeviceModel } : {}),
    createdAt: new Date(project.createdAt).toISOString(),
    exportedAt: at,
  });
  if (!zip.ok || zip.value.data.length > SHARE_LIMIT_BYTES)
    return fail('This project is over the 25 MB sharing limit.');
  try {
    const published = await deps.publish({
      bytes: zip.value.data,
      filename: zip.value.name,
      contentType: 'application/zip',
      meta: {
        title: form.title.trim(),
        description: form.description,
        device: form.device,
        visibility: 'public',
      },
    });
    track('project_share_succeeded');
    return { ok: true, url: deps.webUrl(published.slug) };
  } catch (e) {
    const status = (e as { status?: number })?.status;
    return fail(status === 401 ? 'Please sign in to share.' : 'Could not share. Please try again.');
  }
}
