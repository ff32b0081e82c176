// What every Preferences group shares: its heading, its stored flags and its failure notice.
import { removeLocal, writeLocal } from '../../../platform/localStore';
import { Stack, Title } from '@mantine/core';
import { type ReactNode } from 'react';
import { track } from '../../../platform/analytics';
import { notifyError } from '../notify';

export function PreferenceGroup({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Stack gap="sm" component="section" aria-label={title}>
      <Title order={3}>{title}</Title>
      {children}
    </Stack>
  );
}

export function writeKey(key: string, value: string | null) {
  // A refused write leaves the control showing what storage holds.
  if (value === null) removeLocal(key);
  else writeLocal(key, value);
}

/** A control's failure: logged to the console and shown in red. */
export const failed = (title: string, message: string) => (e: unknown) => {
  console.error(`[Settings] ${title}: ${message}`, e);
  notifyError(title, message);
};

export const setting = (name: string, value: unknown) =>
  track('setting_changed', { setting: name, value });
