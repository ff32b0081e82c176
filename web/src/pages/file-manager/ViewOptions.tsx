// The File Manager's view options beside the search.
import { Button, Checkbox, Group, SegmentedControl } from '@mantine/core';
import { FileManagerController } from '../../deviceTools/fileManager/fileManagerController';
import {
  FILE_MANAGER_TIPS as TIPS,
  playbackLocationTip,
  usageOptionTip,
} from '../../deviceTools/fileManager/tips';
import { preferences } from '../../platform/preferences';
import type { FileManagerSnapshot } from '../../deviceTools/fileManager/fileManagerController';
import { computerPlace } from './fileManagerPageModel';
import { help } from './fileManagerPageUi';

/** Playback place, Auto-Preview, the project-usage options and Refresh. */
export function ViewOptions({
  fm,
  snapshot,
  usageOff,
}: {
  fm: FileManagerController;
  snapshot: FileManagerSnapshot;
  usageOff: string | undefined;
}) {
  return (
    <Group gap="xs">
      <SegmentedControl
        size="xs"
        aria-label="Playback Location"
        value={snapshot.place}
        onChange={(v) => fm.set('place', v as 'computer' | 'device')}
        {...help(playbackLocationTip(computerPlace()))}
        data={[
          { value: 'computer', label: computerPlace() },
          { value: 'device', label: 'Device' },
        ]}
      />
      <Checkbox
        size="xs"
        label="Auto-Preview"
        {...help(TIPS.autoPreview)}
        checked={snapshot.autoPreview}
        onChange={(e) => {
          const on = e.currentTarget.checked;
          fm.set('autoPreview', on);
          preferences().set('autoPreviewOnSelect', on);
        }}
      />
      <Checkbox
        size="xs"
        label="Show Only Used"
        disabled={!!usageOff}
        title={usageOff}
        {...help(usageOptionTip(TIPS.showOnlyUsed, usageOff))}
        checked={snapshot.showOnlyUsed}
        onChange={(e) => fm.set('showOnlyUsed', e.currentTarget.checked)}
      />
      <Checkbox
        size="xs"
        label="Protect Project Samples"
        disabled={!!usageOff}
        title={usageOff}
        {...help(usageOptionTip(TIPS.protect, usageOff))}
        checked={snapshot.protect}
        onChange={(e) => fm.set('protect', e.currentTarget.checked)}
      />
      <Button size="xs" variant="default" onClick={() => void fm.refresh()} {...help(TIPS.refresh)}>
        Refresh
      </Button>
    </Group>
  );
}
