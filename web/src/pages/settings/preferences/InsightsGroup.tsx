// Insights: clearing what was gathered.
import { Button, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { notify } from '../notify';
import { helpProps } from '../../../platform/help';
import { PreferenceGroup, failed } from './PreferenceGroup';

export function InsightsGroup({ clear }: { clear: () => Promise<void> }) {
  return (
    <PreferenceGroup title="Insights">
      <Button
        variant="default"
        w="fit-content"
        {...helpProps(
          'Clear Insights History',
          'Resets the local event log that powers the Insights view. Charts and counters will rebuild from the current library; previously logged events are removed. This data is local-only and never leaves the app.',
        )}
        onClick={() =>
          modals.openConfirmModal({
            title: 'Clear Insights History?',
            children: (
              <Text size="sm">
                This clears the activity Insights has recorded on this computer. My project library
                is not affected. This can&apos;t be undone.
              </Text>
            ),
            labels: { confirm: 'Clear History', cancel: 'Cancel' },
            confirmProps: { color: 'red' },
            onConfirm: () =>
              void clear()
                .then(() =>
                  notify(
                    'Insights cleared',
                    'Insights history on this computer is cleared.',
                    'green',
                  ),
                )
                .catch(
                  failed(
                    'Could not clear Insights',
                    'Insights history is still there. Close Settings, open it again and try once more.',
                  ),
                ),
          })
        }
      >
        Clear Insights History
      </Button>
    </PreferenceGroup>
  );
}
