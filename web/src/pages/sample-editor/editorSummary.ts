// The texts of the Save Sample panel, from the document alone.
import { estimateSampleBytes } from '../../audio';
import { durationAccount, activeFiles } from '../../sampleEditor/derived';
import {
  impliedPlayMode,
  MODE_LABELS,
  PLAY_MODE_LABELS,
  isSingleMode,
  type EditorDocument,
} from '../../sampleEditor/document';
import { plural } from '../../platform/plural';

export function summaryText(doc: EditorDocument): string {
  const n = activeFiles(doc).length;
  const content =
    doc.mode === 'kit'
      ? `${n} pads`
      : isSingleMode(doc.mode)
        ? n === 0
          ? 'No sample loaded'
          : '1 sample'
        : plural(n, 'sample');
  const origin = doc.deviceOrigin ? ` • From device slot ${doc.deviceOrigin.slot}` : '';
  return `${MODE_LABELS[doc.mode]} • ${PLAY_MODE_LABELS[impliedPlayMode(doc)]} playback • ${content}${origin}`;
}

export type BarColour = 'red' | 'yellow' | 'cyan';

export function barColour(doc: EditorDocument): BarColour {
  const d = durationAccount(doc);
  if (d.isOverDurationLimit) return 'red';
  return d.effectiveDuration > 0.8 * d.maxDuration ? 'yellow' : 'cyan';
}

/** The estimated size of what would be saved, in bytes. */
export function estimatedBytes(doc: EditorDocument): number {
  const d = durationAccount(doc);
  const seconds =
    doc.outputSettings.pitchShiftOctaves > 0 ? d.effectiveDuration * 2 : d.effectiveDuration;
  return estimateSampleBytes(seconds, doc.outputSettings);
}

export function sizeText(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1_000_000) return `${Math.round(bytes / 1000)} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

/** "46.875 kHz": kHz with at most three decimals. */
export const khz = (rate: number): string => `${Number((rate / 1000).toFixed(3))} kHz`;
