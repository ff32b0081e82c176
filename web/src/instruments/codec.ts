import type { InstrumentFormat, Patch, Result, TargetDevice } from './patch';

/** One instrument format: a sniff test, a parser and a serialiser, none of which throws. */
export interface InstrumentCodec {
  format: InstrumentFormat;
  sniff(bytes: Uint8Array): boolean;
  parse(bytes: Uint8Array): Result<Patch>;
  serialise(patch: Patch, device: TargetDevice): Result<Uint8Array>;
}
