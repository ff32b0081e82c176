// One sentence for the settings changes of several samples: which samples, and whether their
// settings were brought within limits, left out, or a mix of both.
import { modelDisplayName } from './models';

export interface SettingsChangeRecord {
  name: string;
  changes: string[];
  slot?: number;
  product?: string | null;
}

export type ChangeListKind = 'clamped' | 'dropped' | 'mixed';

const SET_TO_VALUE =
  /^(?:pan|pitch|amplitude|attack|release|play mode|BPM sync|BPM|root note|zone \d+'s .+?) set to .+/;

export function changeListKind(records: readonly SettingsChangeRecord[]): ChangeListKind {
  const changes = records.flatMap((r) => r.changes);
  if (changes.some((c) => c.endsWith("set to the device's default"))) return 'mixed';
  const valued = changes.filter((c) => SET_TO_VALUE.test(c)).length;
  if (valued === 0) return 'dropped';
  return valued === changes.length ? 'clamped' : 'mixed';
}

const countText = (n: number) => (n === 1 ? '1 sample' : `${n} samples`);

function listText(records: readonly SettingsChangeRecord[]): string {
  const shown = records
    .slice(0, 3)
    .map((r) => `${r.name} (${r.changes.join(', ')})`)
    .join(', ');
  return records.length > 3 ? `${shown} and ${records.length - 3} more` : shown;
}

/** For samples that came from another device; nothing when no sample changed. */
export function settingsFromAnotherDeviceSummary(
  records: readonly SettingsChangeRecord[],
): string | undefined {
  const changed = records.filter((r) => r.changes.length > 0);
  if (changed.length === 0) return undefined;
  const count = countText(changed.length);
  const list = listText(changed);
  switch (changeListKind(changed)) {
    case 'clamped':
      return `${count} came from another device, so I brought settings within this one's limits: ${list}.`;
    case 'mixed':
      return `${count} came from another device, so I changed settings to fit this one: ${list}.`;
    case 'dropped':
      return `${count} came from another device, so I left out settings this one doesn't have: ${list}.`;
  }
}

/** For samples sent to a device (the "Some Settings Didn't Carry Over" notice). */
export function settingsSentSummary(records: readonly SettingsChangeRecord[]): string | undefined {
  const changed = records.filter((r) => r.changes.length > 0);
  if (changed.length === 0) return undefined;
  const head = `${countText(changed.length)} went to the ${modelDisplayName(changed[0].product)}`;
  const list = listText(changed);
  switch (changeListKind(changed)) {
    case 'clamped':
      return `${head} with settings brought within its limits: ${list}.`;
    case 'mixed':
      return `${head} with settings changed to fit it: ${list}.`;
    case 'dropped':
      return `${head} without settings it doesn't have: ${list}.`;
  }
}
