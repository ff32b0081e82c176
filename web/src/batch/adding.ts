// Files joining the queue: audio files picked, dropped or found in a folder, each decoded once
// to learn its length, rate and channels; one that cannot be decoded is left out.
import { durationOf } from '../audio/asset';
import { audioBackend, type AudioBackend } from '../audio/backend';
import { decodeAudioFile } from '../audio/decode';
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';
import type { BatchFile, DeviceOrigin, QueueItem } from './queue';

const AUDIO_NAME = /\.(wav|wave|aif|aiff|mp3)$/i;
const AUDIO_TYPE = /^audio\/(wav|x-wav|wave|vnd\.wave|aiff|x-aiff|mpeg|mp3)$/i;

/** The files of a folder worth decoding: named or typed as WAV, AIFF or MP3. */
export const isBatchAudio = (f: Pick<BatchFile, 'name' | 'type'>): boolean =>
  AUDIO_NAME.test(f.name) || AUDIO_TYPE.test(f.type ?? '');

const newId = (): string =>
  typeof crypto !== 'undefined' && 'randomUUID' in crypto
    ? crypto.randomUUID()
    : `${Date.now()}-${Math.random().toString(16).slice(2)}`;

/** A queue entry for a file, or undefined (logged) when it cannot be read as audio. */
export async function queueItemFor(
  file: BatchFile,
  origin?: DeviceOrigin,
  backend: AudioBackend = audioBackend(),
): Promise<QueueItem | undefined> {
  try {
    let asset;
    try {
      ({ asset } = await decodeAudioFile(await file.arrayBuffer(), {
        name: file.name,
        mime: file.type,
        backend,
      }));
    } catch (e) {
      throw new Error(`Failed to read audio metadata: ${errorMessage(e)}`, { cause: e });
    }
    return {
      id: newId(),
      file,
      filename: file.name,
      duration: durationOf(asset),
      sampleRate: asset.sampleRate,
      channels: asset.channels.length,
      bitDepth: 16,
      status: 'ready',
      progress: 0,
      useGlobalSettings: true,
      editedSlotSettings: [],
      deviceOrigin: origin,
    };
  } catch (e) {
    log('warn', `Failed to add file ${file.name}: ${errorMessage(e)}`);
    return undefined;
  }
}
