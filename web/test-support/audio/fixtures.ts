// Hand-built audio files for tests: every byte is written here, so a test shows exactly what
// a reader is given. Shared by unit tests, end-to-end tests and the GUI smoke.
const text = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0) & 0xff);

export function concat(...parts: (Uint8Array | number[])[]): Uint8Array {
  const arrays = parts.map((p) => (p instanceof Uint8Array ? p : Uint8Array.from(p)));
  const out = new Uint8Array(arrays.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of arrays) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function le(value: number, bytes: number): Uint8Array {
  const out = new Uint8Array(bytes);
  for (let i = 0; i < bytes; i++) out[i] = Math.floor(value / 256 ** i) & 0xff;
  return out;
}

export function be(value: number, bytes: number): Uint8Array {
  return le(value, bytes).reverse();
}

/** A RIFF chunk; the size written is `declared` when given (to lie about it), padded when odd. */
export function chunk(id: string, body: Uint8Array, declared = body.length): Uint8Array {
  return concat(text(id), le(declared, 4), body, body.length & 1 ? [0] : []);
}

/** "RIFF", size, "WAVE" and the chunks. */
export function riff(...chunks: Uint8Array[]): Uint8Array {
  const body = concat(text('WAVE'), ...chunks);
  return concat(text('RIFF'), le(body.length, 4), body);
}

export interface FmtOptions {
  format?: number;
  channels?: number;
  rate?: number;
  bits?: number;
  /** Writes the extensible form with this mask and sub-format code. */
  extensible?: { mask: number; subFormat: number; guidSuffix?: number[] };
}

export const KSDATAFORMAT_SUFFIX = [
  0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71,
];

export function fmtChunk(o: FmtOptions = {}): Uint8Array {
  const channels = o.channels ?? 1;
  const rate = o.rate ?? 44100;
  const bits = o.bits ?? 16;
  const block = channels * Math.ceil(bits / 8);
  const common = concat(
    le(o.extensible ? 65534 : (o.format ?? 1), 2),
    le(channels, 2),
    le(rate, 4),
    le(rate * block, 4),
    le(block, 2),
    le(bits, 2),
  );
  if (!o.extensible) return chunk('fmt ', common);
  const x = o.extensible;
  return chunk(
    'fmt ',
    concat(
      common,
      le(22, 2),
      le(bits, 2),
      le(x.mask, 4),
      le(x.subFormat, 2),
      x.guidSuffix ?? KSDATAFORMAT_SUFFIX,
    ),
  );
}

/** A WAV of raw data bytes. */
export function wav(data: Uint8Array, o: FmtOptions = {}, ...extra: Uint8Array[]): Uint8Array {
  return riff(fmtChunk(o), ...extra, chunk('data', data));
}

/** Interleaved samples encoded as the given form ("u8", "s16", "s24", "s32", "f32", "f64"). */
export function encodeSamples(
  form: 'u8' | 's16' | 's24' | 's32' | 'f32' | 'f64',
  values: number[],
): Uint8Array {
  const width = { u8: 1, s16: 2, s24: 3, s32: 4, f32: 4, f64: 8 }[form];
  const out = new Uint8Array(values.length * width);
  const view = new DataView(out.buffer);
  values.forEach((v, i) => {
    const at = i * width;
    if (form === 'u8') out[at] = v;
    else if (form === 's16') view.setInt16(at, v, true);
    else if (form === 's24') out.set(le(v < 0 ? v + 2 ** 24 : v, 3), at);
    else if (form === 's32') view.setInt32(at, v, true);
    else if (form === 'f32') view.setFloat32(at, v, true);
    else view.setFloat64(at, v, true);
  });
  return out;
}

/** 16-bit samples of a sine, interleaved copies for each channel. */
export function sineS16(freq: number, rate: number, frames: number, channels = 1, level = 0.5) {
  const out = new Int16Array(frames * channels);
  for (let f = 0; f < frames; f++) {
    const v = Math.round(Math.sin((2 * Math.PI * freq * f) / rate) * level * 32767);
    for (let c = 0; c < channels; c++) out[f * channels + c] = v;
  }
  return new Uint8Array(out.buffer);
}

/** A 16-bit WAV holding a sine, at any rate (46,875 Hz for a sampler's own files). */
export function sineWav(freq: number, rate: number, frames: number, channels = 1): Uint8Array {
  return wav(sineS16(freq, rate, frames, channels), { rate, channels, bits: 16 });
}

// ---- AIFF ----------------------------------------------------------------------------------

export function aiffChunk(id: string, body: Uint8Array, declared = body.length): Uint8Array {
  return concat(text(id), be(declared, 4), body, body.length & 1 ? [0] : []);
}

export function form(type: string, ...chunks: Uint8Array[]): Uint8Array {
  const body = concat(text(type), ...chunks);
  return concat(text('FORM'), be(body.length, 4), body);
}

/** An 80-bit extended float of a whole, positive rate. */
export function extended80(rate: number): Uint8Array {
  const s = Math.floor(Math.log2(rate));
  const mantissa = BigInt(rate) << BigInt(63 - s);
  const out = concat(be(s + 16383, 2), new Uint8Array(8));
  for (let i = 0; i < 8; i++) out[2 + i] = Number((mantissa >> BigInt(56 - 8 * i)) & 0xffn);
  return out;
}

export function commChunk(
  channels: number,
  frames: number,
  bits: number,
  rate: number,
  compression?: string,
): Uint8Array {
  const base = concat(be(channels, 2), be(frames, 4), be(bits, 2), extended80(rate));
  return aiffChunk('COMM', compression ? concat(base, text(compression), [0, 0]) : base);
}

export function ssndChunk(data: Uint8Array, offset = 0): Uint8Array {
  return aiffChunk('SSND', concat(be(offset, 4), be(0, 4), new Uint8Array(offset), data));
}

// ---- compressed formats: headers only, or frames a decoder accepts ------------------------

export function id3Tag(bodySize: number, footer = false): Uint8Array {
  const size = [21, 14, 7, 0].map((shift) => (bodySize >> shift) & 0x7f);
  return concat(
    text('ID3'),
    [4, 0, footer ? 0x10 : 0],
    size,
    new Uint8Array(bodySize + (footer ? 10 : 0)),
  );
}

/**
 * MPEG-1 Layer III frames of digital silence, mono, 128 kbit/s at 44,100 Hz: a header, all-zero
 * side information and main data. Each frame decodes to 1,152 frames of silence.
 */
export function silentMp3(frames: number): Uint8Array {
  const frame = new Uint8Array(417);
  frame.set([0xff, 0xfb, 0x90, 0xc0]);
  return concat(...Array.from({ length: frames }, () => frame));
}

export const adtsHeader = () => Uint8Array.from([0xff, 0xf1, 0x50, 0x80, 0x02, 0x1f, 0xfc]);

export function ftyp(major: string, ...compatible: string[]): Uint8Array {
  const body = concat(text(major), le(0, 4), ...compatible.map(text));
  return concat(be(8 + body.length, 4), text('ftyp'), body);
}

export function oggPage(opus: boolean): Uint8Array {
  const head = concat(text('OggS'), new Uint8Array(24));
  return concat(head, text(opus ? 'OpusHead' : '\x01vorbis'), new Uint8Array(8));
}

/** "fLaC" and a stream-info block declaring the rate. */
export function flacHeader(rate: number): Uint8Array {
  const info = new Uint8Array(34);
  info[10] = (rate >> 12) & 0xff;
  info[11] = (rate >> 4) & 0xff;
  info[12] = (rate & 0x0f) << 4;
  return concat(text('fLaC'), [0x80, 0, 0, 34], info);
}

export function webmHeader(docType: string): Uint8Array {
  return concat(
    [0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x82, 0x84],
    text(docType),
    new Uint8Array(20),
  );
}

export const asciiBytes = text;
