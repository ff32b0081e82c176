// The samplers' project archive codec: nothing else parses the members of a project archive.
export { createTar, extractTar } from '../../platform/tar';
export { ProjectCodecError, isProjectCodecError } from './errors';
export { decodePad, encodePad } from './pad';
export { decodeSettings, encodeSettings } from './settings';
export { decodeScenes, encodeScenes } from './scenes';
export {
  decodePattern,
  encodePattern,
  expectedPatternHeaderFlag,
  getPatternBars,
  getPatternPlayBars,
  PATTERN_MAX_BARS,
} from './pattern';
export { decodeFxSettings, encodeFxSettings } from './fx';
export { decodeLiveState, encodeLiveState } from './live';
export { decodeProject, encodeProject, enrichProjectSoundNames } from './project';
export type * from './types';
