// Instrument files: the six codecs, the OP-1 description, the editor's kit reader, and the
// conversion between formats. Everything works on bytes in memory and returns results.
export * from './patch';
export type { InstrumentCodec } from './codec';
export { CODECS, codecForFormat, sniffInstrumentFormat } from './codecs';
export { readOp1Description, op1UnitsPerFrame } from './op1Description';
export { sfzNote } from './sfz';
export * from './editorOp1Kit';
export { INSTRUMENT_ZIP_LIMITS } from './archive';
export { FIT_PROFILES, TARGET_DEVICES, type FitProfile } from './fitProfiles';
export { conversionRoutes, findRoute, type ConversionRoute } from './routes';
export { changeKind, fitToDevice, type ResampleEngine } from './fit';
export * from './convert';
