// The device layer's two outputs: the session log (every "[Device]", "[Transport]",
// "[DeviceConnectionManager]" … line) and console traces that appear only in debug mode.
// The application shell points the sink at its session logger; until then lines go to the console.

export type SessionLogLevel = 'info' | 'warn' | 'error' | 'debug';
export type SessionLogSink = (level: SessionLogLevel, message: string) => void;

const consoleSink: SessionLogSink = (level, message) => {
  if (level === 'error') console.error(message);
  else if (isDebugLogging()) (level === 'warn' ? console.warn : console.info)(message);
};

let sink: SessionLogSink = consoleSink;

/** Replaces where session-log lines go (null restores the console). */
export function setSessionLogSink(next: SessionLogSink | null): void {
  sink = next ?? consoleSink;
}

/** Never throws: a failing sink must not break a device operation. */
export function sessionLog(level: SessionLogLevel, message: string): void {
  try {
    sink(level, message);
  } catch {
    // ignored on purpose
  }
}

let debugOverride: boolean | null = null;

/** Tests and the shell's enableDebug/disableDebug switch traces on or off explicitly. */
export function setDebugLogging(on: boolean | null): void {
  debugOverride = on;
}

export function isDebugLogging(): boolean {
  if (debugOverride !== null) return debugOverride;
  try {
    if (globalThis.localStorage?.getItem('DEBUG') === 'true') return true;
    const search = globalThis.location?.search ?? '';
    return new URLSearchParams(search).get('debug') === 'true';
  } catch {
    return false;
  }
}

/** Console trace, printed only in debug mode (frame dumps, per-step lines). */
export function debug(...args: unknown[]): void {
  if (isDebugLogging()) console.debug(...args);
}

/** Console warning of the protocol's own (page limits and the like), debug mode only. */
export function debugWarn(...args: unknown[]): void {
  if (isDebugLogging()) console.warn(...args);
}
