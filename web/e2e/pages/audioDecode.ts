// Test page of the audio end-to-end test: the interface's own decoding and rendering code,
// unchanged, on the browser's Web Audio.
import {
  audioContextManager,
  decodeAudioFile,
  offlineResampler,
  type AudioAsset,
} from '../../src/audio';

const rms = (data: Float32Array) => Math.sqrt(data.reduce((s, v) => s + v * v, 0) / data.length);

const api = {
  async decode(bytes: number[], name: string) {
    const { asset, format } = await decodeAudioFile(Uint8Array.from(bytes), { name });
    return {
      format,
      sampleRate: asset.sampleRate,
      frameCount: asset.frameCount,
      channels: asset.channels.length,
    };
  },
  async decodeShared(bytes: number[]) {
    const buffer = await audioContextManager().decodeWithSharedContext(Uint8Array.from(bytes));
    return {
      sampleRate: buffer.sampleRate,
      frameCount: buffer.length,
      channels: buffer.numberOfChannels,
    };
  },
  async render(freq: number, from: number, to: number, frames: number) {
    const tone: AudioAsset = {
      sampleRate: from,
      frameCount: frames,
      channels: [
        Float32Array.from({ length: frames }, (_, i) => Math.sin((2 * Math.PI * freq * i) / from)),
      ],
    };
    const out = await offlineResampler().resample(tone, to);
    const middle = out.channels[0].subarray(
      Math.floor(out.frameCount / 4),
      Math.floor((3 * out.frameCount) / 4),
    );
    return { sampleRate: out.sampleRate, frameCount: out.frameCount, rms: rms(middle) };
  },
};

(window as unknown as { audioTest: typeof api }).audioTest = api;
document.getElementById('status')!.textContent = 'ready';
