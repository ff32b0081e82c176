// Facts of a sound on a sampler that every area shares.

/** The devices' own rate: a device sound whose metadata names no rate is at this rate. */
export const SAMPLER_NATIVE_RATE = 46_875;

/**
 * The device's `sound.amplitude` of a sound at its own level. This is the interface's one
 * amplitude unit; a scale of another kind converts at its own edge.
 */
export const DEFAULT_AMPLITUDE = 100;
