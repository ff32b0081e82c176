// The client's words shared by its flows: the background notices and how a bridge error reads.
export const BACKGROUND_NOTICES = ['stems-still', 'stems-stopped', 'stems-ready', 'stems-failed'];
export const OPEN = 'Open Stem Splitter';

export const messageOf = (e: unknown): string =>
  typeof e === 'string'
    ? e
    : e instanceof Error
      ? e.message
      : typeof e === 'object' &&
          e !== null &&
          typeof (e as { message?: unknown }).message === 'string'
        ? (e as { message: string }).message
        : '';

export const codeOf = (e: unknown): string | undefined =>
  typeof e === 'object' && e !== null && typeof (e as { code?: unknown }).code === 'string'
    ? (e as { code: string }).code
    : undefined;
