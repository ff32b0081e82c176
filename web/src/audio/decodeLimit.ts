// The time limit every webview decode runs under. WebKit's decoder never answers for some
// damaged files, and a decode that hangs on the shared context holds up every later one there;
// a limit turns that into an error the caller reports.

/** Long enough for a long compressed file on a slow machine; it only ends a decode that hung. */
export const WEBVIEW_DECODE_LIMIT_MS = 30_000;

export class DecodeTimeoutError extends Error {
  constructor(readonly limitMs: number) {
    super(`The decoder did not answer within ${Math.round(limitMs / 1000)} s`);
    this.name = 'DecodeTimeoutError';
  }
}

/** The promise's outcome, or `DecodeTimeoutError` once `limitMs` pass without one. */
export function settleWithin<T>(promise: Promise<T>, limitMs: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new DecodeTimeoutError(limitMs)), limitMs);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}
