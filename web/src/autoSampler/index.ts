// The Auto-Sampler: plays each note of a range on a synth over web MIDI, records it from an
// audio input and keeps it as an EP-40 instrument sample.
export * from './config';
export * from './session';
export * from './sessionStore';
export * from './noteRecorder';
export * from './processing';
export * from './runLoop';
export * from './webMidi';
export * from './mediaErrors';
export * from './exportZip';
export * from './audioInputs';
export * from './nativeMedia';
export * from './editorHandOff';
export * from './previewUsage';
export * from './levelPreview';
