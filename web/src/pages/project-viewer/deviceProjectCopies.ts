// The Project Viewer's copies of a project it opened from the device: into the Library (with
// the missing-sounds notice and its retry), as a file, and as a Library copy to edit.
import { notifications } from '@mantine/notifications';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { presentMissingNotice } from '../../platform/ui/missingSoundsNotice';
import { saveCopyToEdit } from '../../projects/drafts/draftWords';
import { projectTempo } from '../../projects/model/time';
import { saveProjectCopy } from '../../projects/projectCopy';
import { projectLibrary } from '../../projects/services';
import {
  pulledText as pulledNoticeText,
  pulledTitle,
  showMissingNotice,
} from '../../projects/transfer/missingNotices';
import type { ViewerProject } from '../../projects/viewer/open';
import type { ModelId } from '../../sampler/models';
import {
  projectDisplayName,
  pullProjectIntoLibrary,
  retryMissingSounds,
} from '../../sampler/projectTransfers';
import { sampleDataCache } from '../../sampler/sampleCache';
import type { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';

type Controller = NonNullable<ReturnType<typeof useOptionalDeviceConnection>>['controller'];

export interface DeviceCopyContext {
  open: ViewerProject | null;
  /** The sampler's controller while one is connected. */
  controller: Controller | null;
  connected: boolean;
  isDemoDevice: boolean;
  serial: string | null;
  model: ModelId | null;
  /** Opens the Library project again once its missing sounds came in. */
  reload: () => Promise<void>;
}

/** What the missing-sounds notice needs: a retry only while the real sampler is connected. */
export function retryDeps(ctx: DeviceCopyContext) {
  const { controller, connected, isDemoDevice, serial } = ctx;
  return {
    retry:
      controller && connected && !isDemoDevice
        ? (id: string) => retryMissingSounds(id, controller, serial, projectLibrary)
        : null,
    reload: ctx.reload,
    present: presentMissingNotice,
  };
}

export async function saveSlotToLibrary(ctx: DeviceCopyContext): Promise<void> {
  const { open, controller, connected, serial, model } = ctx;
  if (!open?.slot || !controller || !connected) {
    notifications.show({
      title: "Couldn't Save to Library",
      message: 'Cannot save: device not connected or no project loaded',
      color: 'red',
    });
    return;
  }
  const release = controller.beginDeviceJob();
  try {
    const name = projectDisplayName(open.slot);
    const out = await pullProjectIntoLibrary(
      open.slot,
      { name },
      controller,
      serial,
      model,
      projectLibrary,
      {
        cache: sampleDataCache(),
      },
    );
    if (out.missing.length > 0) {
      const entries = [
        {
          id: out.project.id,
          name: out.project.name,
          missing: out.missing.length,
          soundCount: out.soundCount,
        },
      ];
      void showMissingNotice(
        pulledTitle(true),
        [pulledNoticeText(entries, true)],
        entries,
        true,
        retryDeps(ctx),
      );
    } else
      notifications.show({
        title: 'Saved to Library',
        message: `${name} is in the Project Library.`,
        color: 'green',
      });
  } catch (e) {
    notifications.show({
      title: "Couldn't Save to Library",
      message: errorMessage(e),
      color: 'red',
    });
  } finally {
    release();
  }
}

function soundsOf(open: ViewerProject) {
  return open.sounds.map((s) => ({
    soundId: s.soundId,
    wavData: s.wav,
    ...(s.name ? { name: s.name } : {}),
  }));
}

export async function saveSlotCopy(open: ViewerProject | null): Promise<void> {
  if (!open?.tarData) return;
  const out = await saveProjectCopy({
    id: '',
    name: open.name,
    tags: [],
    groups: open.project.groupSummaries,
    createdAt: Date.now(),
    modifiedAt: Date.now(),
    tarData: open.tarData,
    samples: soundsOf(open),
  });
  if (!out.ok) notifications.show({ title: out.title, message: out.message, color: 'red' });
}

/**
 * A project only on the device is edited as a copy in the Library, opened from there. Returns
 * the copy's id, or the reason it could not be made.
 */
export async function saveCopyForEditing(
  open: ViewerProject | null,
  serial: string | null,
): Promise<{ id: string } | { error: string }> {
  if (!open?.tarData) return { error: 'This project has no archive to copy.' };
  try {
    const copy = await saveCopyToEdit(projectLibrary, {
      name: open.name,
      tarData: open.tarData,
      samples: soundsOf(open),
      bpm: projectTempo(open.project),
      groups: open.project.groupSummaries,
      ...(serial ? { sourceDevice: serial } : {}),
      ...(open.slot ? { sourceSlot: `P${open.slot}` } : {}),
    });
    return { id: copy.id };
  } catch (e) {
    log('error', `[ProjectViewerView] Save a Copy to Edit failed: ${errorMessage(e)}`);
    return { error: errorMessage(e) };
  }
}
