// The one error the project codec throws: callers tell a project that does not read from a
// fault of their own by this type alone.

export class ProjectCodecError extends Error {
  /** The archive entry that failed, when one did. */
  readonly entry?: string;

  constructor(message: string, entry?: string) {
    super(message);
    this.name = 'ProjectCodecError';
    this.entry = entry;
  }
}

export function isProjectCodecError(e: unknown): e is ProjectCodecError {
  return e instanceof Error && e.name === 'ProjectCodecError';
}
