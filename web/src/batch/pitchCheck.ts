// Which files of a run would play too high on the device under Double Speed: their pitch cannot
// drop the octave the faster playback needs, so the user is asked once before the run starts.
import { pitchShortfall } from '../audio';
import { pitchQuestion, type PitchQuestion } from '../sampleEditor/send/pitchCheck';
import { settingsOf, type BatchState, type QueueItem } from './queue';

export interface PitchShortfall {
  item: QueueItem;
  pitch: number;
}

const baseName = (filename: string) => filename.replace(/\.[^.]*$/, '');

/** The pitch the device ends up with for a file, or nothing when it is not checked. */
function checkedPitch(state: BatchState, item: QueueItem): number | undefined {
  const { type, writeBackPlacement } = state.outputMode;
  if (type !== 'write_back_device') return settingsOf(state, item).pitchOffset;
  // Only files from a device slot are written back; the rest never reach the device.
  if (!item.deviceOrigin) return undefined;
  if (writeBackPlacement === 'free_slots') return settingsOf(state, item).pitchOffset;
  // An overwritten slot keeps its own pitch; one the slot does not state as a whole number
  // cannot be judged.
  const stored = item.deviceOrigin.slotSettings?.['sound.pitch'];
  return typeof stored === 'number' && Number.isInteger(stored) ? stored : undefined;
}

/** The files of a run (in queue order) whose Double Speed leaves a shortfall. */
export function pitchShortfalls(state: BatchState, items: readonly QueueItem[]): PitchShortfall[] {
  const out: PitchShortfall[] = [];
  for (const item of items) {
    const pitch = checkedPitch(state, item);
    if (pitch === undefined) continue;
    if (pitchShortfall(pitch, settingsOf(state, item).octaveUp) > 0) out.push({ item, pitch });
  }
  return out;
}

/** The question for the first file with a shortfall, counting the others. */
export function batchPitchQuestion(
  state: BatchState,
  shortfalls: readonly PitchShortfall[],
): PitchQuestion | undefined {
  const [first] = shortfalls;
  if (!first) return undefined;
  return pitchQuestion({
    name: baseName(first.item.filename),
    pitch: first.pitch,
    doubleSpeed: true,
    action: state.outputMode.type === 'export_zip' ? 'save' : 'send',
    moreInBatch: shortfalls.length - 1,
  });
}
