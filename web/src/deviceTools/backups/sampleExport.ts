// Every sample on the device as WAV files in one ZIP. Unlike a backup, a sample whose settings
// cannot be read is still exported with its audio.
import { findFolders } from '../erase/eraseDevice';
import { createSamplesExport, formatFileSize, generateSamplesExportFilename } from './archive';
import type { OperationCore } from './operationCore';
import { readSamples, zonesMissing } from './sampleReads';

/** Exports every sample; false when it failed or the save was cancelled. */
export async function exportSamples(ops: OperationCore): Promise<boolean> {
  try {
    return await ops.run(async (device, id) => {
      ops.report({ phase: 'preparing', message: 'Starting sample export...' });
      ops.report({ phase: 'preparing', message: 'Scanning device samples...' });
      const folders = await findFolders(device);
      const samples = await readSamples(ops, device, id, folders.sounds, {
        strict: false,
        prefix: '[ExportSamples]',
        lines: (name) => `Downloading ${name}...`,
        onStart: (slots) => {
          if (slots.length === 0) throw new Error('No samples found on device');
          ops.report({
            phase: 'preparing',
            message: `Preparing ${slots.length} samples...`,
            totalItems: slots.length,
            currentItem: 0,
          });
        },
        onRead: (_s, i) => ops.patch({ progress: { ...ops.state.progress!, currentItem: i + 1 } }),
      });
      ops.report({ phase: 'archiving', message: 'Creating sample export...' });
      const zip = createSamplesExport({ samples });
      const bytes = samples.reduce((n, s) => n + s.data.length, 0);
      ops.report({
        phase: 'complete',
        message: `Export complete: ${samples.length} samples (${formatFileSize(bytes)})`,
      });
      const name = generateSamplesExportFilename(id.model, id.serial, ops.now());
      const text = await ops.saveToFile(zip, name, (v) =>
        ops.finishText(`${v} every sample as ${name}.`, zonesMissing(samples), id),
      );
      if (text === null) return false;
      ops.deps.track('samples_exported', { sampleCount: samples.length, exportType: 'zip' });
      ops.deps.notify({ title: 'Export Complete', message: text, color: 'green' });
      return true;
    });
  } catch (e) {
    return ops.failed(
      e,
      '[Backup] Sample export failed: ',
      'Export failed',
      'export_samples_failed',
    );
  }
}
