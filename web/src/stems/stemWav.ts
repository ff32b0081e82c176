// Stem WAV files as the saves, exports and the instrumental read them: a strict reader with its
// own refusal texts (a stem file cut short must fail, never save as silence), conversion to the
// result's bit depth and the sum of every stem but vocals.
import type { AudioAsset } from '../audio/asset';
import { asBytes, chunks, fourCC, u16le, u32le } from '../audio/riff';
import { writePcmWav } from '../audio/wav';

export interface StemAudio extends AudioAsset {
  format: number;
  bits: number;
}

export function readStemWav(data: Uint8Array): StemAudio {
  const b = asBytes(data);
  if (b.length < 44 || fourCC(b, 0) !== 'RIFF' || fourCC(b, 8) !== 'WAVE')
    throw new Error('Not a WAV file');
  let format = 0;
  let channels = 0;
  let rate = 0;
  let bits = 0;
  let data_: { start: number; end: number } | null = null;
  for (const c of chunks(b)) {
    if (c.id === 'fmt ') {
      if (c.size < 16 || c.body + c.size > b.length) throw new Error('WAV fmt chunk is truncated');
      format = u16le(b, c.body);
      channels = u16le(b, c.body + 2);
      rate = u32le(b, c.body + 4);
      bits = u16le(b, c.body + 14);
      if (format === 65534 && c.size >= 40) format = u16le(b, c.body + 24);
    } else if (c.id === 'data') {
      data_ = { start: c.body, end: Math.min(b.length, c.body + c.size) };
    }
  }
  if (!data_ || channels === 0 || rate === 0) throw new Error('WAV file has no audio data');
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  let read: ((at: number) => number) | null = null;
  if (format === 3 && bits === 32) read = (at) => view.getFloat32(at, true);
  else if (format === 1 && bits === 16) read = (at) => view.getInt16(at, true) / 32768;
  else if (format === 1 && bits === 24)
    read = (at) => (((b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) << 8) >> 8) / 8388608;
  if (!read) throw new Error(`Unsupported WAV format (tag ${format}, ${bits}-bit)`);
  const width = bits / 8;
  const frameCount = Math.floor((data_.end - data_.start) / (width * channels));
  const out = Array.from({ length: channels }, () => new Float32Array(frameCount));
  for (let f = 0, at = data_.start; f < frameCount; f++)
    for (let c = 0; c < channels; c++, at += width) out[c][f] = read(at);
  return { sampleRate: rate, frameCount, channels: out, format, bits };
}

function clamped(asset: AudioAsset): AudioAsset {
  return {
    ...asset,
    channels: asset.channels.map((ch) =>
      ch.map((v) => (Number.isFinite(v) ? Math.max(-1, Math.min(1, v)) : 0)),
    ),
  };
}

/** The file at the bit depth: a PCM file of that depth unchanged, anything else re-encoded. */
export function convertStemWav(data: Uint8Array, bitDepth: 16 | 24): Uint8Array {
  const audio = readStemWav(data);
  if (audio.format === 1 && audio.bits === bitDepth) return data;
  return writePcmWav(clamped(audio), bitDepth);
}

/** Every stem but vocals summed sample by sample over the longest. */
export function mixInstrumental(
  stems: { key: string; bytes: Uint8Array }[],
  bitDepth: 16 | 24,
): Uint8Array {
  const parts = stems.filter((s) => s.key !== 'vocals').map((s) => readStemWav(s.bytes));
  if (parts.length === 0) throw new Error('Nothing to mix');
  const { sampleRate } = parts[0];
  const n = parts[0].channels.length;
  if (parts.some((p) => p.sampleRate !== sampleRate || p.channels.length !== n))
    throw new Error('Stems disagree on sample rate or channel count');
  const frameCount = Math.max(...parts.map((p) => p.frameCount));
  const channels = Array.from({ length: n }, () => new Float32Array(frameCount));
  for (const p of parts)
    for (let c = 0; c < n; c++) {
      const src = p.channels[c];
      const dst = channels[c];
      for (let i = 0; i < src.length; i++) dst[i] += src[i];
    }
  return writePcmWav(clamped({ sampleRate, frameCount, channels }), bitDepth);
}

/** 800 (min, max) pairs over all channels; a bad file gives flat pairs. */
export function stemThumbnail(data: Uint8Array | null, columns = 800): Float32Array {
  const out = new Float32Array(columns * 2);
  if (!data) return out;
  let audio: StemAudio;
  try {
    audio = readStemWav(data);
  } catch {
    return out;
  }
  const span = audio.frameCount / columns;
  for (let col = 0; col < columns; col++) {
    const from = Math.floor(col * span);
    const to = Math.max(from + 1, Math.floor((col + 1) * span));
    let lo = 0;
    let hi = 0;
    for (const ch of audio.channels)
      for (let i = from; i < to && i < ch.length; i++) {
        if (ch[i] < lo) lo = ch[i];
        if (ch[i] > hi) hi = ch[i];
      }
    out[col * 2] = lo;
    out[col * 2 + 1] = hi;
  }
  return out;
}
