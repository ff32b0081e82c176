// The question before a Double Speed sample leaves the editor when its pitch cannot drop the
// octave the faster playback needs: otherwise it would quietly play too high on the device.
import { formatSigned, PITCH_RANGE, pitchShortfall } from '../../audio';

export type PitchCheckAction = 'send' | 'save';

export interface PitchQuestion {
  title: string;
  paragraphs: string[];
  confirmLabel: string;
  turnOffLabel: string;
}

const OCTAVE = 12;

const higherBy = (n: number) =>
  n === OCTAVE ? 'an octave' : n === 1 ? '1 semitone' : `${n} semitones`;

/** The question for a sample whose Double Speed leaves a shortfall, or nothing when it fits. */
export function pitchQuestion(options: {
  name: string;
  pitch: number;
  doubleSpeed: boolean;
  action: PitchCheckAction;
  /** Other samples of a batch that play too high as well. */
  moreInBatch?: number;
}): PitchQuestion | undefined {
  const { name, pitch, action } = options;
  const shortfall = pitchShortfall(pitch, options.doubleSpeed);
  if (shortfall <= 0) return undefined;
  const verb = action === 'send' ? 'sent' : 'saved';
  const head = `"${name}" will play ${higherBy(shortfall)} higher than it should.`;
  const paragraphs =
    shortfall >= OCTAVE
      ? [
          `${head} Its pitch is already ${formatSigned(pitch)}, the lowest a sample can be ${verb} at, so Double Speed can't lower it to make up for the faster playback.`,
          `This usually means it was ${action === 'send' ? 'sent' : 'saved or sent'} with Double Speed before and is stored at double speed already. Turn Double Speed off and it plays at the right pitch.`,
        ]
      : [
          `${head} Its pitch is already ${formatSigned(pitch)} and a sample can't be ${verb} lower than ${formatSigned(PITCH_RANGE.min)}, so Double Speed can only lower it by ${OCTAVE - shortfall} of the 12 semitones it needs.`,
          'Turn Double Speed off and it plays at its own pitch.',
        ];
  const more = options.moreInBatch ?? 0;
  if (more > 0)
    paragraphs.push(
      more === 1
        ? '1 more sample in this batch will play too high as well.'
        : `${more} more samples in this batch will play too high as well.`,
    );
  return {
    title: 'Sample Will Play Too High',
    paragraphs,
    confirmLabel: action === 'send' ? 'Send Anyway' : 'Save Anyway',
    turnOffLabel: 'Turn Off Double Speed',
  };
}

/** The notice after the question turned Double Speed off. */
export const doubleSpeedOffNotice = (action: PitchCheckAction) => ({
  title: 'Double Speed Off',
  message: `Play the sample to check it, then ${action} it again.`,
});

/** The notice after a batch's question turned Double Speed off; the run does not start. */
export const batchDoubleSpeedOffNotice = () => ({
  title: 'Double Speed Off',
  message: 'Check the samples, then start again.',
});
