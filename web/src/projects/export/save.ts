// Every export leaves through the export saving service, which asks where to save and
// remembers the last folder per kind of export.
import { saveExportedFile } from '../../platform/exportSaving';
import type { ExportResult } from '../../platform/files';
import type { ExportFile } from './midiExport';

export const EXPORT_KINDS = {
  midi: { kind: 'project-midi', title: 'Export MIDI' },
  stems: { kind: 'project-stems', title: 'Export Stems' },
  padStem: { kind: 'project-stems', title: 'Export Pad' },
  liveSet: { kind: 'project-ableton', title: 'Export to Ableton Live' },
  share: { kind: 'project-share', title: 'Share Project' },
} as const;

export function saveExport(
  file: ExportFile,
  what: keyof typeof EXPORT_KINDS,
  save: typeof saveExportedFile = saveExportedFile,
): Promise<ExportResult> {
  return save(file.data, file.name, EXPORT_KINDS[what]);
}
