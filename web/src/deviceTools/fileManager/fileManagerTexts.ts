// The File Manager's own words that its flows share.

/** A send or slot operation before the list has found the device's sounds folder. */
export const NO_SOUNDS_FOLDER = 'Sounds folder not discovered. Please reload files first.';

/** The name a slot shows while a sent sample waits its turn. */
export const QUEUED_NAME = 'Queued...';
