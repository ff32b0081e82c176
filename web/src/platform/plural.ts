// Counts in sentences: "1 sample", "3 samples", "2 libraries"; and the word alone where the count
// is said elsewhere ("its loop runs" / "their loops run").

/** The word that goes with a count: `one` for 1, else `many`. */
export const countWord = (n: number, one: string, many = `${one}s`) => (n === 1 ? one : many);

export const plural = (n: number, one: string, many = `${one}s`) =>
  `${n} ${countWord(n, one, many)}`;
