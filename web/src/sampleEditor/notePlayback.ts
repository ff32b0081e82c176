// What a key, a sample row or the single-sample panel plays: the sample of the key's zone at
// its offset from the root, as it would sound from the device once exported (output rate, bit
// depth, normalisation, and Double Speed with its lowered pitch).
import {
  bufferFromAsset,
  devicePitch,
  readAudio,
  reduceBitDepth,
  resampleSinc,
  type PcmBuffer,
} from '../audio';
import { SLOT_KEY, isSingleMode, type EditorDocument, type SampleEntry } from './document';
import type { NoteRequest } from './player';
import { exportGain, withGain } from './send/buildSample';
import { zoneMap } from './zones';

export function entryAt(doc: EditorDocument, fileIndex: number): SampleEntry | null {
  if (isSingleMode(doc.mode)) return doc[SLOT_KEY[doc.mode]];
  return doc.multisampleFiles[fileIndex] ?? null;
}

const hasLoop = (e: SampleEntry) => e.loopStart >= 0 && e.loopEnd > e.loopStart;

/** The document's pitch follows keys only in these modes. */
const followsPitch = (doc: EditorDocument) => doc.mode === 'pitched' || doc.mode === 'multisample';

/** The level, pan and envelope of the document, as the player takes them. */
export function soundOf(doc: EditorDocument) {
  const g = doc.globalParams;
  return { amplitude: g.amplitude, pan: g.pan, attack: g.attack, release: g.release };
}

/** The request for a key, or null when its zone holds no loaded sample (or in a kit). */
export function keyNoteRequest(
  doc: EditorDocument,
  key: number,
  noteId: string,
): (NoteRequest & { fileIndex: number }) | null {
  if (doc.mode === 'kit') return null;
  const target = zoneMap(doc)[key];
  if (!target) return null;
  const entry = entryAt(doc, target.fileIndex);
  if (!entry?.isLoaded || !entry.audioBuffer) return null;
  const request = rowNoteRequest(doc, entry, noteId, doc.mode === 'loop' || hasLoop(entry));
  if (!request) return null;
  const rate = (request.playbackRate ?? 1) * 2 ** (target.pitchOffset / 12);
  return { ...request, fileIndex: target.fileIndex, playbackRate: rate };
}

/**
 * The rate a preview starts from before the document's pitch. Double Speed stores the sound at
 * half its rate and the device plays it twice as fast with its pitch lowered an octave (as far
 * as the pitch range allows), so a preview plays the stored buffer at the rate the device ends
 * up at: its own, unless the pitch could not be lowered all the way.
 */
export function doubleSpeedRate(doc: EditorDocument): number {
  if (doc.outputSettings.pitchShiftOctaves <= 0) return 1;
  const pitch = followsPitch(doc) ? doc.globalParams.pitch : 0;
  return 2 * 2 ** ((devicePitch(pitch, true) - pitch) / 12);
}

/** A sample row's preview: its span once, or its loop (in and out when it has none). */
export function rowNoteRequest(
  doc: EditorDocument,
  entry: SampleEntry,
  noteId: string,
  loop: boolean,
): NoteRequest | null {
  if (!entry.isLoaded || !entry.audioBuffer) return null;
  const out = entry.outPoint > entry.inPoint ? entry.outPoint : entry.duration;
  return {
    noteId,
    buffer: entry.audioBuffer,
    playbackRate: doubleSpeedRate(doc),
    followPitch: followsPitch(doc),
    pitch: followsPitch(doc) ? doc.globalParams.pitch : 0,
    startTime: entry.inPoint,
    ...(loop
      ? {
          loop: true,
          loopStart: hasLoop(entry) ? entry.loopStart : entry.inPoint,
          loopEnd: hasLoop(entry) ? entry.loopEnd : out,
        }
      : { duration: Math.max(0, out - entry.inPoint) }),
    ...soundOf(doc),
  };
}

/** What the header's "Normalise" badge says. */
export const normaliseBadgeText = (level: number) =>
  `Audio will be normalised to ${level.toFixed(1)} dB on export.`;

/**
 * The sample as the sampler would hold it: resampled to the output rate, normalised as the
 * export is, and reduced to the output depth, so a preview does not flatter a low-rate export.
 */
export async function previewBuffer(doc: EditorDocument, buffer: PcmBuffer): Promise<PcmBuffer> {
  const { sampleRate, bitDepth } = doc.outputSettings;
  const gain = exportGain(doc);
  if (bitDepth === 16 && sampleRate === buffer.sampleRate && gain === 1) return buffer;
  let asset = readAudio(buffer);
  if (sampleRate !== asset.sampleRate) asset = resampleSinc(asset, 1, { targetRate: sampleRate });
  asset = withGain(asset, gain);
  if (bitDepth !== 16) asset = await reduceBitDepth(asset, bitDepth);
  return bufferFromAsset(asset);
}
