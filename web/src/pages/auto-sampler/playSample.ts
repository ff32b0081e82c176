// Plays a recorded sample from its start through the Sample Editor's player, so a preview stops
// the one before it and shares the editor's output.
import { bufferFromAsset, type AudioAsset } from '../../audio/asset';
import { editorPlayer } from '../../sampleEditor/player';

export async function playSample(audio: AudioAsset, note: number): Promise<void> {
  const buffer = bufferFromAsset(audio);
  await editorPlayer().play({
    noteId: `auto-sampler-${note}`,
    buffer,
    startTime: 0,
    duration: buffer.duration,
  });
}
