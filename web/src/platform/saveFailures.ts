// Why a file could not be saved, read from the failure's text, with what the user can do next.

export interface SaveFailure {
  reason: string;
  nextStep: string;
}

const ANOTHER_FOLDER = 'Choose another folder and try again.';

const TABLE: { words: string[]; osErrors: number[]; failure: SaveFailure }[] = [
  {
    words: ['read-only'],
    osErrors: [30],
    failure: { reason: 'the folder is read-only', nextStep: ANOTHER_FOLDER },
  },
  {
    words: ['no space', 'not enough space', 'disk full', 'disk is full', 'quota'],
    osErrors: [28, 112],
    failure: {
      reason: 'the disk is full',
      nextStep: 'Free up some space or choose a folder on another drive, then try again.',
    },
  },
  {
    words: ['permission denied', 'access is denied', 'not permitted', 'forbidden'],
    osErrors: [1, 5, 13],
    failure: {
      reason: "I don't have permission to write to that folder",
      nextStep: ANOTHER_FOLDER,
    },
  },
  {
    words: ['no such file', 'cannot find', 'not found'],
    osErrors: [2, 3],
    failure: { reason: 'the folder is no longer there', nextStep: ANOTHER_FOLDER },
  },
];

/** The recognised reason of a save failure's message, or nothing. */
export function saveFailureReason(message: string): SaveFailure | undefined {
  const text = message.toLowerCase();
  const os = /os error (\d+)/.exec(text);
  const code = os ? Number(os[1]) : undefined;
  for (const row of TABLE) {
    if (row.words.some((w) => text.includes(w))) return row.failure;
    if (code !== undefined && row.osErrors.includes(code)) return row.failure;
  }
  return undefined;
}
