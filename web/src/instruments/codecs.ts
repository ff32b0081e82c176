// The six instrument codecs, in the order a file is sniffed.
import type { InstrumentCodec } from './codec';
import { op1DrumCodec, op1SynthCodec } from './op1';
import { opxyCodec } from './opxy';
import type { InstrumentFormat } from './patch';
import { sfzCodec } from './sfz';
import { tngeMultisampleCodec } from './tngeMultisample';
import { wavBundleCodec } from './wavBundle';

export const CODECS: readonly InstrumentCodec[] = [
  wavBundleCodec,
  opxyCodec,
  sfzCodec,
  tngeMultisampleCodec,
  op1DrumCodec,
  op1SynthCodec,
];

export function codecForFormat(format: string): InstrumentCodec | undefined {
  return CODECS.find((c) => c.format === format);
}

/** The first codec whose sniff test accepts the bytes; a test that throws counts as no. */
export function sniffInstrumentFormat(bytes: Uint8Array): InstrumentFormat | undefined {
  for (const codec of CODECS) {
    try {
      if (codec.sniff(bytes)) return codec.format;
    } catch {
      // A sniff that trips over damaged input is a plain no.
    }
  }
  return undefined;
}
