// Loads for the Sample Editor tests: decoded audio built in memory.
import { bufferFromAsset } from '../audio';
import type { EditorAction } from './actions';

export function loadAction(
  name: string,
  seconds = 1,
  extra: Partial<Extract<EditorAction, { type: 'LOAD_FILE' }>> = {},
): EditorAction {
  const rate = 100;
  const frames = Math.round(seconds * rate);
  const audioBuffer = bufferFromAsset({
    sampleRate: rate,
    frameCount: frames,
    channels: [Float32Array.from({ length: frames }, (_, i) => (i % 7) / 10)],
  });
  return {
    type: 'LOAD_FILE',
    file: { name },
    audioBuffer,
    metadata: { duration: seconds, sampleRate: rate, channels: 1, bitDepth: 16 },
    ...extra,
  };
}
