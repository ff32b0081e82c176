// What project transfers say: their errors, and the sentences pages show after a pull or a push.
import { errorMessage } from '../platform/errors';
import { isConnectionError, isDeviceChangedError, isDeviceNeedsPowerCycleError } from './errors';
import type { SoundMetadata } from './metadata';

export function named<T extends Error>(e: T, name: string): T {
  e.name = name;
  return e;
}

export class SentCheckFailedError extends Error {
  readonly isSentCheckFailedError = true;
  constructor(message: string) {
    super(message);
    named(this, 'SentCheckFailedError');
  }
}

function fixedError(name: string, message: string) {
  return class extends Error {
    constructor() {
      super(message);
      named(this, name);
    }
  };
}

export const WrongDeviceForRetryError = fixedError(
  'WrongDeviceForRetryError',
  'This project came from a different EP.',
);
export const UnknownSourceForRetryError = fixedError(
  'UnknownSourceForRetryError',
  "The project doesn't record which EP it came from.",
);
export const ProjectChangedSinceRetryError = fixedError(
  'ProjectChangedSinceRetryError',
  'The project changed in the Library after it was pulled.',
);
export const ProjectChangedOnDeviceError = fixedError(
  'ProjectChangedOnDeviceError',
  'The project on the EP changed after it was pulled.',
);

export class PushCancelledError extends Error {
  readonly isPushCancelledError = true;
  constructor() {
    super('Push cancelled. Nothing was sent.');
    named(this, 'PushCancelledError');
  }
}

export class PushSpaceChangedError extends Error {
  constructor() {
    super(
      'The device changed since you checked this push, so it now needs more space. Nothing was written to the device. Try again.',
    );
    named(this, 'PushSpaceChangedError');
  }
}

export class PushStoppedError extends Error {
  constructor(
    readonly slot: string,
    written = '',
  ) {
    super(`Push stopped. Slot P${slot} is unchanged.${written}`);
    named(this, 'PushStoppedError');
  }
}

/** What a page says when the backup before a push failed, and what to do next. */
export function backupFailureText(e: unknown): { text: string; advice: string } {
  let text: string;
  if (isDeviceNeedsPowerCycleError(e)) text = errorMessage(e);
  else if (isDeviceChangedError(e))
    text = 'Your EP changed during the backup. Reconnect the EP you meant to use, then try again.';
  else if (isConnectionError(e)) text = "Your EP didn't answer. Check the cable.";
  else text = errorMessage(e);
  const advice = /try again/i.test(text)
    ? 'You can also continue without a backup.'
    : 'Try again, or continue without a backup.';
  return { text, advice };
}

/** The line a page shows after a pull that could not copy every sound. */
export function missingSoundsNotice(missing: number): string {
  return `${missing} of its sounds didn't copy from the EP, so the copy in your Library is incomplete.`;
}

export interface PushConflict {
  slot: number;
  nodeId: number;
  size: number;
  deviceName: string;
  metadata: SoundMetadata | null;
  projectName: string;
}

/**
 * The sentence for sounds a push left out: how many, the first names, and the first reason.
 */
export function notSentSummary(
  notSent: readonly { name: string; reason: string }[],
): string | null {
  if (notSent.length === 0) return null;
  const count = notSent.length === 1 ? '1 sample' : `${notSent.length} samples`;
  const shown = notSent.slice(0, 3).map((x) => x.name);
  const names =
    notSent.length > 3 ? `${shown.join(', ')} and ${notSent.length - 3} more` : shown.join(', ');
  const reason = /^.*?[.!?](?=\s|$)/.exec(notSent[0].reason)?.[0] ?? notSent[0].reason;
  return `I didn't send ${count} (${names}). ${reason} Their pads still point at the same sounds.`;
}

/** The sentence naming sounds a stopped push already wrote, or nothing when it wrote none. */
export function soundsAlreadyWritten(names: readonly string[], replaced: boolean): string {
  if (names.length === 0) return '';
  const shown = names.slice(0, 3);
  if (names.length > 3) shown.push(`${names.length - 3} more`);
  const list =
    shown.length === 1 ? shown[0] : `${shown.slice(0, -1).join(', ')} and ${shown.at(-1)}`;
  const those = names.length === 1 ? 'This sound was' : 'These sounds were';
  const bin = replaced ? ` The device sounds they replaced are in the Recycle Bin.` : '';
  return ` ${those} already written to your EP: ${list}.${bin}`;
}
