// Whether the main pointer is a finger: texts then say "Tap" and speak of a phone or tablet.
export const coarsePointer = (): boolean =>
  typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
