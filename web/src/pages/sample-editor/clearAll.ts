// The texts of "Clear All": the question, and the notice that offers to undo it.
import type { EditorMode } from '../../sampleEditor/document';
import { plural } from '../../platform/plural';

export function clearAllQuestion(mode: EditorMode, count: number, desktop: boolean, mac: boolean) {
  const unit = mode === 'kit' ? 'kit slot' : 'sample';
  const what = count === 1 ? `1 ${unit}` : `all ${count} ${unit}s`;
  const key = mac ? 'Cmd' : 'Ctrl';
  return desktop ? `Remove ${what}? Press ${key}+Z to undo.` : `Remove ${what}?`;
}

export function clearedNotice(mode: EditorMode, count: number) {
  const unit = mode === 'kit' ? 'kit slot' : 'sample';
  return {
    title: mode === 'kit' ? 'Kit Cleared' : 'Samples Cleared',
    message: `Removed ${plural(count, unit)}.`,
  };
}

export const STALE_CLEAR = {
  title: 'Nothing to Undo',
  message: 'The editor has changed since, so the clear can no longer be undone here.',
};
