// ITU-T G.711 companding (A-law and µ-law), as WAV and AIFF-C files store it: 256 codes, each
// decoded to a 16-bit value.

let muLaw: Int16Array | undefined;
let aLaw: Int16Array | undefined;

const table = (decode: (code: number) => number) =>
  Int16Array.from({ length: 256 }, (_, code) => decode(code));

export function decodeMuLaw(code: number): number {
  const u = ~code & 0xff;
  const magnitude = ((((u & 0x0f) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
  return u & 0x80 ? -magnitude : magnitude;
}

export function decodeALaw(code: number): number {
  const a = code ^ 0x55;
  const exponent = (a >> 4) & 7;
  const mantissa = a & 0x0f;
  const magnitude =
    exponent === 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  return a & 0x80 ? magnitude : -magnitude;
}

export const muLawTable = (): Int16Array => (muLaw ??= table(decodeMuLaw));
export const aLawTable = (): Int16Array => (aLaw ??= table(decodeALaw));
