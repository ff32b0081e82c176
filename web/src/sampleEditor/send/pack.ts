// Interleaved little-endian PCM as the samplers store it: full scale is asymmetric, so -1 reaches
// the most negative value and +1 the most positive one without wrapping.
import type { AudioAsset } from '../../audio';

const clampUnit = (v: number) => (Number.isFinite(v) ? Math.max(-1, Math.min(1, v)) : 0);

export function packPcm(audio: AudioAsset, bits: 16 | 24): Uint8Array {
  const n = audio.channels.length;
  const width = bits / 8;
  const out = new Uint8Array(audio.frameCount * n * width);
  const view = new DataView(out.buffer);
  const neg = bits === 16 ? 32768 : 8388608;
  const pos = neg - 1;
  let at = 0;
  for (let f = 0; f < audio.frameCount; f++) {
    for (let c = 0; c < n; c++) {
      const v = clampUnit(audio.channels[c][f] ?? 0);
      const s = Math.round(v * (v < 0 ? neg : pos));
      if (bits === 16) view.setInt16(at, s, true);
      else {
        out[at] = s & 0xff;
        out[at + 1] = (s >> 8) & 0xff;
        out[at + 2] = (s >> 16) & 0xff;
      }
      at += width;
    }
  }
  return out;
}
