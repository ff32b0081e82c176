// Trim to fit: the out point moves earlier by what the document runs over the device's limit.
import { durationAccount } from '../derived';
import { isSingleMode, SLOT_KEY, type EditorDocument } from '../document';
import type { EditorAction } from '../actions';

/** The edit that brings the document within the limit, or nothing when it fits. */
export function trimToFitAction(doc: EditorDocument): EditorAction | undefined {
  const account = durationAccount(doc);
  if (!account.isOverDurationLimit) return undefined;
  // The limit counts stored time: under Double Speed a second of audio stores as half a second.
  const excess =
    (account.effectiveDuration - account.maxDuration) *
    (doc.outputSettings.pitchShiftOctaves > 0 ? 2 : 1);
  let index: number | undefined;
  let entry;
  if (isSingleMode(doc.mode)) entry = doc[SLOT_KEY[doc.mode]];
  else {
    const files = doc.multisampleFiles;
    for (let i = files.length - 1; i >= 0; i--)
      if (files[i].assigned === true && files[i].isLoaded) {
        index = i;
        break;
      }
    entry = index === undefined ? undefined : files[index];
  }
  if (!entry) return undefined;
  const out = entry.outPoint > entry.inPoint ? entry.outPoint : entry.duration;
  return {
    type: 'UPDATE_FILE',
    ...(index === undefined ? {} : { index }),
    updates: { outPoint: Math.max(entry.inPoint, out - excess) },
    undoLabel: 'Trim to Fit',
  };
}
