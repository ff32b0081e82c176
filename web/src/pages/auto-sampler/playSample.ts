// Plays a recorded sample from its start through the shared audio output.
import type { AudioAsset } from '../../audio/asset';
import { audioContextManager } from '../../audio/contextManager';

export async function playSample(audio: AudioAsset): Promise<void> {
  const ctx = await audioContextManager().getAudioContext();
  const buffer = ctx.createBuffer(audio.channels.length, audio.frameCount, audio.sampleRate);
  audio.channels.forEach((c, i) => buffer.getChannelData(i).set(c));
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.connect(ctx.destination);
  source.start(0, 0, buffer.duration);
}
