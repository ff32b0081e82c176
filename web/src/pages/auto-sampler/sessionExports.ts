// The Auto-Sampler's two ways out for a finished session: a ZIP of its samples, and the Sample
// Editor's multisample mode.
import { currentNoteNaming } from '../../audio/noteNames';
import {
  archiveName,
  finishedSamples,
  handOffNotice,
  handOffSamples,
  handOffToEditor,
  NO_SAMPLES_NOTICE,
  samplesInOrder,
  sessionZip,
  type AutoSamplerState,
} from '../../autoSampler';
import { track, trackError } from '../../platform/analytics';
import { errorMessage } from '../../platform/errors';
import { saveExportedFile } from '../../platform/exportSaving';
import type { EditorStore } from '../../sampleEditor/editorStore';
import { hideNotice, showNotice } from './useAutoSamplerPage';
import { plural } from '../../platform/plural';

const RESULT_WORDS = { saved: 'Saved', shared: 'Shared', downloaded: 'Downloaded' } as const;

export async function exportSessionZip(state: AutoSamplerState): Promise<void> {
  const id = 'auto-sampler-export';
  showNotice({
    id,
    title: 'Exporting ZIP',
    message: 'Preparing samples for export...',
    color: 'blue',
    loading: true,
    autoClose: false,
  });
  try {
    const zip = sessionZip(state, currentNoteNaming());
    if (!zip) {
      showNotice({
        id,
        title: 'Export Failed',
        message: 'No completed samples to export',
        color: 'red',
      });
      return;
    }
    showNotice({
      id,
      title: 'Exporting ZIP',
      message: 'Generating ZIP archive...',
      color: 'blue',
      loading: true,
      autoClose: false,
    });
    const name = archiveName(new Date());
    const result = await saveExportedFile(zip, name, {
      kind: 'auto-sampler',
      title: 'Export ZIP',
    });
    if (result.result === 'cancelled') {
      hideNotice(id);
      return;
    }
    const n = finishedSamples(state).length;
    showNotice({
      id,
      title: 'Export Complete',
      message: `${RESULT_WORDS[result.result]} ${plural(n, 'sample')} as ${name}.`,
      color: 'green',
    });
  } catch (e) {
    trackError('zip_export_failed', 'auto_sampler', { message: errorMessage(e) });
    const saving = e instanceof Error && e.name === 'ShareFileError';
    showNotice({
      id,
      title: 'Export Failed',
      message: saving ? errorMessage(e) : "Couldn't export the ZIP archive. Try again.",
      color: 'red',
    });
  }
}

/** Loads the finished samples into the Sample Editor's multisample mode; true once it ran. */
export function openInSampleEditor(state: AutoSamplerState, editor: EditorStore): boolean {
  const taken = handOffSamples(samplesInOrder(state));
  if (taken.length === 0) {
    showNotice(NO_SAMPLES_NOTICE);
    return false;
  }
  const id = 'auto-sampler-editor';
  showNotice({
    id,
    title: 'Loading Samples',
    message: 'Preparing samples for the Sample Editor...',
    color: 'blue',
    loading: true,
    autoClose: false,
  });
  try {
    const result = handOffToEditor(taken, editor, editor.get().doc.midiNoteMapping);
    showNotice({ id, ...handOffNotice(result) });
    track('auto_sampler_exported_to_editor', {
      samplesLoaded: result.loaded,
      totalRecorded: taken.length,
      hasFailed: result.failed > 0,
    });
    return true;
  } catch (e) {
    trackError('export_to_editor_failed', 'auto_sampler', { message: errorMessage(e) });
    showNotice({
      id,
      title: 'Error',
      message: e instanceof Error && e.message ? e.message : 'Failed to load samples into editor',
      color: 'red',
    });
    return false;
  }
}
