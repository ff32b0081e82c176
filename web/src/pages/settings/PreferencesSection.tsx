// Preferences: appearance, audio and input, storage, privacy and updates, Insights, tours.
import { Stack } from '@mantine/core';
import { AppearanceGroup } from './preferences/AppearanceGroup';
import { AudioInputGroup } from './preferences/AudioInputGroup';
import { InsightsGroup } from './preferences/InsightsGroup';
import { PrivacyGroup } from './preferences/PrivacyGroup';
import { StorageGroup } from './preferences/StorageGroup';
import { ToursGroup } from './preferences/ToursGroup';
import { settingsServices as svc } from './settingsServices';

export function PreferencesSection({ platform }: { platform: string }) {
  return (
    <Stack gap="xl" data-testid="preferences-section">
      <AppearanceGroup />
      <AudioInputGroup platform={platform} />
      <StorageGroup />
      <PrivacyGroup platform={platform} />
      {svc.clearInsights && <InsightsGroup clear={svc.clearInsights} />}
      <ToursGroup />
    </Stack>
  );
}
