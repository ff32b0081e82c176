// The export of a session: a ZIP (DEFLATE, level 6) of "<note name>.wav" per finished sample,
// named after the moment of the export in UTC.
import { noteName, type NoteNaming } from '../audio/noteNames';
import { createZip } from '../platform/zip';
import { samplesInOrder, type AutoSamplerState, type SampleRecord } from './session';

export const finishedSamples = (state: AutoSamplerState): SampleRecord[] =>
  samplesInOrder(state).filter((s) => s.status === 'complete' && s.wavData && s.wavData.length);

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

/** "AutoSampler_YYYYMMDD_HHMMSS_mmm.zip" in UTC. */
export function archiveName(at: Date): string {
  const d = `${at.getUTCFullYear()}${pad(at.getUTCMonth() + 1)}${pad(at.getUTCDate())}`;
  const t = `${pad(at.getUTCHours())}${pad(at.getUTCMinutes())}${pad(at.getUTCSeconds())}`;
  return `AutoSampler_${d}_${t}_${pad(at.getUTCMilliseconds(), 3)}.zip`;
}

/** The archive of the finished samples, or null when there is none. */
export function sessionZip(state: AutoSamplerState, naming: NoteNaming): Uint8Array | null {
  const files = finishedSamples(state).map((s) => ({
    name: `${noteName(s.midiNote, naming)}.wav`,
    data: s.wavData!,
  }));
  return files.length ? createZip(files, 6) : null;
}
