// The words of a finished set load.
import { settingsSentSummary } from '../../sampler/settingsSummaries';
import { notSentSummary } from '../../sampler/projectTransfers';
import type { SetLoadResult } from '../../projects/sets/load';

export function loadSummary(r: SetLoadResult, model: string | null): string {
  const parts = [
    r.pushed === 1
      ? 'Loaded 1 project into P01.'
      : `Loaded ${r.pushed} projects into P01 to ${r.lastSlot}.`,
  ];
  if (r.skippedMissing.length > 0)
    parts.push(
      `${r.skippedMissing.length} ${r.skippedMissing.length === 1 ? 'project is' : 'projects are'} no longer in your Library and ${r.skippedMissing.length === 1 ? 'was' : 'were'} skipped.`,
    );
  if (r.backups.length > 0)
    parts.push(
      `${r.backups.length === 1 ? 'The project it replaced is' : `The ${r.backups.length} projects it replaced are`} kept in your Library.`,
    );
  const adjusted = settingsSentSummary(
    r.sampleAdjustments.map((a) => ({ name: a.name, changes: a.changes, product: model })),
  );
  if (adjusted) parts.push(adjusted);
  const notSent = notSentSummary(r.samplesNotSent);
  if (notSent) parts.push(notSent);
  return parts.join(' ');
}
