// The audio processing operations. Each takes the audio first and returns new audio; the input
// is never changed.
export * from './bitDepth';
export { readAudio, type AudioInput } from './buffers';
export * from './dynamics';
export * from './edits';
export {
  applyEdgeFades,
  fadeGain,
  fadeIn,
  fadeOut,
  type FadeCurve,
  type FadeOptions,
} from './fades';
export * from './gain';
export { dbToGain, gainToDb, measurePeak, measureRms } from './levels';
export * from './planar';
export * from './rendered';
export * from './stretch';
