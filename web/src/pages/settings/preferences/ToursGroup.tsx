// Tours and the demo project.
import { Button, Stack, Switch, Text } from '@mantine/core';
import { useState } from 'react';
import { log } from '../../../platform/log';
import { resetTourFlags } from '../../../platform/preferences';
import { settingsServices as svc } from '../settingsServices';
import { notify, notifyError } from '../notify';
import { helpProps } from '../../../platform/help';
import { readLocal } from '../../../platform/localStore';
import { PreferenceGroup, writeKey } from './PreferenceGroup';

export function ToursGroup() {
  const [demoShown, setDemoShown] = useState(readLocal('ks_demo_project_hidden') === null);
  const tours = svc.tours();
  return (
    <PreferenceGroup title="Tours & Demo">
      <Switch
        label="Show Demo Project"
        checked={demoShown}
        {...helpProps(
          'Demo Project',
          "Dodaru Rorazu is a short demo project I made, so you can see what the Project Viewer does without an EP. Turn this off to hide the demo card everywhere. Your own projects aren't affected, and you can turn it back on any time.",
        )}
        onChange={(e) => {
          const on = e.currentTarget.checked;
          writeKey('ks_demo_project_hidden', on ? null : 'true');
          setDemoShown(on);
        }}
      />
      <Text fw={500}>Guided Tours</Text>
      {tours.map((t) => (
        <Button
          key={t.id}
          variant="subtle"
          aria-label={`Replay the ${t.label}`}
          onClick={t.replay}
          w="fit-content"
        >
          <Stack gap={0} align="flex-start">
            <Text size="sm">{t.label}</Text>
            <Text size="xs" c="dimmed">
              {t.description}
            </Text>
          </Stack>
        </Button>
      ))}
      <Button
        variant="default"
        w="fit-content"
        onClick={() =>
          void resetTourFlags()
            .then(() => {
              svc.afterToursReset();
              window.dispatchEvent(new Event('ks:tour-progress'));
              notify(
                'Tours Reset',
                'Guided tours will be offered again as you use the app.',
                'blue',
              );
            })
            .catch((e) => {
              log('warn', `Failed to reset tours: ${String(e)}`);
              notifyError('Error', 'Failed to reset tours');
            })
        }
      >
        Reset All Tours
      </Button>
    </PreferenceGroup>
  );
}
