// What a screen reader hears as a session moves on: one line per change of the session.
import { noteName, type NoteNaming } from '../../audio/noteNames';
import { derive, type AutoSamplerState } from '../../autoSampler';

/** The announcement for a change from `a` to `b`, or null. */
export function announcement(
  a: AutoSamplerState,
  b: AutoSamplerState,
  naming: NoteNaming,
): string | null {
  const name = (n: number) => noteName(n, naming);
  if (b.recordingStatus === 'error' && b.error && b.error !== a.error && a.currentNote !== null)
    return `Error recording note ${name(a.currentNote)}: ${b.error}`;
  if (a.isRecording && !b.isRecording && b.recordingStatus === 'idle')
    return 'Recording session stopped by user';
  if (b.recordingStatus === 'complete' && a.recordingStatus !== 'complete')
    return a.isRetaking && a.retakeNote !== null
      ? `Retake of ${name(a.retakeNote)} complete.`
      : `Recording session complete. ${derive(b).completedSamples} samples recorded.`;
  if (b.isPaused !== a.isPaused && b.isRecording)
    return b.isPaused ? 'Recording paused' : 'Recording resumed';
  for (const [note, s] of b.recordedSamples) {
    const before = a.recordedSamples.get(note);
    if (before?.status === s.status) continue;
    if (s.status === 'recording')
      return b.isRetaking
        ? `Retaking note ${name(note)}`
        : `Recording note ${name(note)}, ${b.noteList.indexOf(note) + 1} of ${b.totalNotes}`;
    if (s.status === 'processing' && before?.status === 'recording')
      return `Processing note ${name(note)}`;
    if (s.status === 'complete' && before?.status === 'processing') {
      const done = derive(b).completedSamples;
      const total = b.totalNotes;
      const p = (k: number) => Math.floor((k * 100) / Math.max(1, total));
      const mark = [25, 50, 75, 100].find((m) => p(done - 1) < m && p(done) >= m);
      return mark !== undefined
        ? `Completed note ${name(note)}. Recording progress: ${mark}% complete`
        : `Completed note ${name(note)}`;
    }
  }
  return null;
}

/** The level alert while a note records, or null. */
export function levelAlert(level: number): string | null {
  if (level > 0.95) return 'Audio level clipping - reduce gain';
  if (level < 0.1) return 'Audio level too low - increase gain';
  return null;
}
