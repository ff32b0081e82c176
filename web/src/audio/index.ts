// The interface's audio formats and sample forms. Import from here; the files behind it are
// details. Everything is plain TypeScript over in-memory buffers; Web Audio is reached only
// through the `AudioBackend` seam.
export * from './asset';
export * from './aiff';
export * from './backend';
export {
  AudioContextManager,
  audioContextManager,
  serialiseAudioBuffer,
  OUTPUT_DEVICE_KEY,
  SHARED_CONTEXT_RATE,
  type ContextManagerDeps,
  type ManagedContext,
  type SerialisedAudioBuffer,
} from './contextManager';
export * from './decode';
export * from './deviceSound';
export * from './formats';
export * from './noteNames';
export { stopAllPlayback, whilePlaying } from './playbackStops';
export * from './offlineResampler';
export * from './resample';
export * from './sampleForms';
export * from './sampleName';
export * from './samplerWav';
export * from './wav';
export { chunks, findChunk, fourCC, isRiffWave, type Chunk } from './riff';
export * from './dsp';
export * from './analysis';
export * from './samplerOutput';
