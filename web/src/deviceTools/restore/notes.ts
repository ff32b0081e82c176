// The notes a finished restore adds to its summary: settings the EP could not take, and samples
// it could not play, each listed by its first three names.
import { settingsFromAnotherDeviceSummary } from '../../sampler/settingsSummaries';
import type { RestoreResult } from './run';

function listed(entries: readonly { name: string; detail: string }[]): string {
  const shown = entries
    .slice(0, 3)
    .map((e) => `${e.name} (${e.detail})`)
    .join(', ');
  return entries.length > 3 ? `${shown} and ${entries.length - 3} more` : shown;
}

export function restoreNotes(result: RestoreResult): string[] {
  const notes: string[] = [];
  const adjusted = result.samplesAdjusted;
  if (adjusted.length) {
    const list = listed(adjusted.map((a) => ({ name: a.name, detail: a.changes.join(', ') })));
    if (!result.backupModelKnown)
      notes.push(
        `This backup doesn't say which EP it came from, so I left out settings this one can't take: ${list}.`,
      );
    else if (result.backupSameModel) notes.push(`I left out settings this EP can't take: ${list}.`);
    else {
      const text = settingsFromAnotherDeviceSummary(adjusted);
      if (text) notes.push(text);
    }
  }
  const refused = result.samplesRefused;
  if (refused.length)
    notes.push(
      `I didn't restore ${refused.length === 1 ? '1 sample' : `${refused.length} samples`}: ${listed(refused.map((r) => ({ name: r.name, detail: r.reason })))}.`,
    );
  return notes;
}
