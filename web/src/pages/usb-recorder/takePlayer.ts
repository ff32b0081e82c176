// Plays decoded takes (and trim previews) through the shared audio output, one at a time.
import { audioContextManager, whilePlaying, type AudioAsset } from '../../audio';
import { valueStore } from '../../platform/valueStore';

export class TakePlayer {
  /** The id of what is playing, or null. */
  readonly playing = valueStore<string | null>(null);
  private source: AudioBufferSourceNode | null = null;
  private readonly stopper = () => this.stop();
  private unregister = () => {};

  async play(id: string, audio: AudioAsset): Promise<void> {
    this.stop();
    const { context } = await audioContextManager()
      .getAudioContext()
      .then((c) => ({ context: c }));
    const buffer = context.createBuffer(audio.channels.length, audio.frameCount, audio.sampleRate);
    audio.channels.forEach((ch, i) => buffer.copyToChannel(ch as Float32Array<ArrayBuffer>, i));
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    source.onended = () => {
      if (this.source === source) {
        this.source = null;
        this.playing.set(null);
      }
    };
    this.source = source;
    this.playing.set(id);
    this.unregister = whilePlaying(this.stopper);
    source.start();
  }

  stop(): void {
    this.unregister();
    const s = this.source;
    this.source = null;
    this.playing.set(null);
    if (s) {
      s.onended = null;
      try {
        s.stop();
      } catch {
        // Never started or already ended: nothing plays either way.
      }
    }
  }
}
