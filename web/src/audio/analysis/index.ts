// Analysis of audio: pitch and root notes, zero crossings and loop points, onsets, slices,
// tempo and drum classes.
export * from './curves';
export * from './drums';
export * from './loops';
export * from './notes';
export {
  analyseOnsets,
  selectOnsets,
  type AnalysisOptions,
  type OnsetAnalysis,
  type OnsetCandidate,
} from './onsets';
export * from './pitch';
export * from './slicing';
export * from './tempo';
export * from './transients';
export * from './zeroCrossings';
