// A queued file for the Batch Processor's tests: one second, mono, 16-bit, ready.
import type { QueueItem } from './queue';

export function queueItem(id: string, over: Partial<QueueItem> = {}): QueueItem {
  return {
    id,
    file: { name: `${id}.wav`, size: 1, arrayBuffer: async () => new ArrayBuffer(1) },
    filename: `${id}.wav`,
    duration: 1,
    sampleRate: 44100,
    channels: 1,
    bitDepth: 16,
    status: 'ready',
    progress: 0,
    useGlobalSettings: true,
    editedSlotSettings: [],
    ...over,
  };
}
