// Base64 of bytes, both ways: the engine's own conversion where it has one, else the portable
// one. Invalid text throws.

type Base64Bytes = { toBase64?: () => string };
type Base64Ctor = { fromBase64?: (s: string) => Uint8Array };

export function toBase64(bytes: Uint8Array): string {
  const own = (bytes as unknown as Base64Bytes).toBase64;
  if (typeof own === 'function') return own.call(bytes);
  let s = '';
  // In steps, so a large file never overflows the argument list.
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    s += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(s);
}

export function fromBase64(text: string): Uint8Array {
  const own = (Uint8Array as unknown as Base64Ctor).fromBase64;
  if (typeof own === 'function') return own(text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}
