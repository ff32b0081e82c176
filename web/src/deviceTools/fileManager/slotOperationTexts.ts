// The words of the slot operations that more than one flow says.

export const quoted = (name: string | null | undefined) => `“${name ?? ''}”`;

export const nothingMovedText = (why: string) =>
  `Nothing moved because ${why} after you chose the move. Choose the samples again.`;

export const ROM_BANKS_HINT = 'Use the user banks (221+).';
