// Little-endian fields over a byte buffer. Floats are written only when the value differs from
// what the bytes already hold, so a NaN payload or a negative zero the device wrote survives an
// unchanged re-encode.

export function view(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

/** A decoded tempo: one decimal place. */
export function roundTenth(value: number): number {
  return Math.round(value * 10) / 10;
}

export function writeF32(v: DataView, offset: number, value: number): void {
  if (offset + 4 > v.byteLength) return;
  if (Object.is(v.getFloat32(offset, true), Math.fround(value))) return;
  v.setFloat32(offset, value, true);
}

export function writeU8(bytes: Uint8Array, offset: number, value: number): void {
  if (offset < bytes.length) bytes[offset] = value & 0xff;
}

/** A copy of the raw bytes, or zeros of the new-file size when there are none. */
export function startFrom(raw: Uint8Array | undefined, newSize: number): Uint8Array {
  return raw ? raw.slice() : new Uint8Array(newSize);
}
