// Sources that are not a file on disk (a dropped file) are written into the cache's staging
// folder under a name that cannot leave it.
export const AUDIO_EXTENSIONS = ['wav', 'mp3', 'flac', 'aiff', 'aif', 'ogg', 'm4a'];

/** "<first 8 of the UUID>-<name>": letters, digits, "_", ".", "-" and spaces kept, the last 80. */
export function stagedName(uuid: string, name: string): string {
  let safe = name.replace(/[^\p{L}\p{N}_. -]+/gu, '_');
  safe = Array.from(safe).slice(-80).join('');
  if (safe === '' || /^[. ]*$/.test(safe)) safe = 'source.wav';
  return `${uuid.slice(0, 8)}-${safe}`;
}

/** The first dropped file whose extension is an audio one; null when there is none. */
export function firstAudioFile<T extends { name: string }>(files: readonly T[]): T | null {
  for (const f of files) {
    const dot = f.name.lastIndexOf('.');
    if (dot > 0 && AUDIO_EXTENSIONS.includes(f.name.slice(dot + 1).toLowerCase())) return f;
  }
  return null;
}

/** Whether a path is a copy staged into the cache's staging folder (not the user's own file). */
export const isStaged = (path: string) => /(^|[/\\])stems-inputs[/\\]/.test(path);
