// Test page of the desktop GUI smoke: the Sample Editor's player starts and releases a note on
// the webview's own audio context. Without a sound card the context may stay suspended, so the
// page reports the nodes the player made and the note list, not what was heard.
import { bufferFromAsset } from '../../src/audio';
import { EditorPlayer, type PlayerContext } from '../../src/sampleEditor/player';

const editorPlayerTest = {
  async startNote() {
    const ctx = new AudioContext({ latencyHint: 'interactive', sampleRate: 44_100 });
    const made: string[] = [];
    const counted = new Proxy(ctx, {
      get(target, key) {
        const value = Reflect.get(target, key, target);
        if (typeof value !== 'function') return value;
        return (...args: unknown[]) => {
          if (typeof key === 'string' && key.startsWith('create')) made.push(key);
          return (value as (...a: unknown[]) => unknown).apply(target, args);
        };
      },
    }) as unknown as PlayerContext;
    const host: { kestrinActiveNotes?: string[] } = {};
    const player = new EditorPlayer({ getContext: async () => counted, host });
    const frames = 44_100;
    const buffer = bufferFromAsset({
      sampleRate: 44_100,
      frameCount: frames,
      channels: [
        Float32Array.from(
          { length: frames },
          (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / 44_100),
        ),
      ],
    });
    const started = await player.playNote({
      noteId: 'mse-60-1',
      buffer,
      amplitude: 100,
      attack: 0,
      release: 15,
    });
    const during = [...(host.kestrinActiveNotes ?? [])];
    player.setAmplitude(50);
    player.releaseNote('mse-60-1');
    const after = [...(host.kestrinActiveNotes ?? [])];
    const state = ctx.state;
    await ctx.close();
    return { started, during, after, made, state };
  },
};

(window as unknown as { editorPlayerTest: typeof editorPlayerTest }).editorPlayerTest =
  editorPlayerTest;
const status = document.getElementById('status');
if (status) status.textContent = 'ready';
