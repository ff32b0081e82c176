// A count in a sentence: "1 sample", "3 samples", "2 libraries".

export const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
