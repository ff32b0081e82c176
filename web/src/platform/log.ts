// The interface's log: an in-memory session log shared by the whole page, forwarded to the
// native log file, with the console captured into it. Logging never throws.
import { isNativeShell } from './bridge';
import { LogLevel, nativeLog, type NativeLogLevel } from './native';

export type LogLevelName = 'log' | 'info' | 'warn' | 'error';

export interface LogEntry {
  timestamp: string;
  level: LogLevelName;
  message: string;
}

const NORMAL_CAPACITY = 2000;
const DEBUG_CAPACITY = 5000;

/** A bounded list, oldest first; dropping the oldest entry is constant time. */
export class SessionLog {
  private items: LogEntry[] = [];
  private start = 0;
  capacity: number;

  constructor(capacity = NORMAL_CAPACITY) {
    this.capacity = capacity;
  }

  append(entry: LogEntry): void {
    this.items.push(entry);
    if (this.count > this.capacity) {
      this.start++;
      // Compact now and then so the dropped entries do not pile up.
      if (this.start >= 1024 && this.start * 2 >= this.items.length) {
        this.items = this.items.slice(this.start);
        this.start = 0;
      }
    }
  }

  get count(): number {
    return this.items.length - this.start;
  }

  entries(): LogEntry[] {
    return this.items.slice(this.start);
  }

  clear(): void {
    this.items = [];
    this.start = 0;
  }
}

export const sessionLog = new SessionLog();
const pageStart = Date.now();
let debugLogging = false;

type ConsoleMethod = (...args: unknown[]) => void;
// The console's own methods, kept before capture so mirroring never re-enters the capture.
const own: Record<LogLevelName, ConsoleMethod> = {
  log: console.log.bind(console),
  info: console.info.bind(console),
  warn: console.warn.bind(console),
  error: console.error.bind(console),
};

function nativeLevel(level: string): NativeLogLevel {
  if (level === 'error') return LogLevel.error;
  if (level === 'warn') return LogLevel.warn;
  if (level === 'info') return LogLevel.info;
  return LogLevel.debug;
}

/** "fn@url:line:col" of the first stack frame outside this module. */
export function callerLocation(stack: string | undefined): string {
  const frames = (stack ?? '').split('\n').map((l) => l.trim());
  for (const frame of frames.slice(1)) {
    if (!frame || /platform\/log\.ts|\/log-[\w-]+\.js/.test(frame)) continue;
    const chrome = /^at (?:(.+?) \()?(.+?)\)?$/.exec(frame);
    if (chrome) return `${chrome[1] ?? '<anonymous>'}@${chrome[2]}`;
    if (frame.includes('@')) return frame;
  }
  return 'unknown';
}

function forward(level: string, message: string): void {
  try {
    if (!isNativeShell()) return;
    nativeLog(nativeLevel(level), message, callerLocation(new Error().stack)).catch(() => {});
  } catch {
    // Forwarding is best effort.
  }
}

function append(level: LogLevelName, message: string): void {
  try {
    sessionLog.append({ timestamp: new Date().toISOString(), level, message });
  } catch {
    // A log that cannot grow is no reason to fail the caller.
  }
}

/** The one log call of the interface. Modules prefix their name: "[Update] …". */
export function log(level: LogLevelName, message: string): void {
  append(level, message);
  forward(level, message);
  if (debugLogging) {
    try {
      own[level](message);
    } catch {
      // A console that throws (closed devtools bridge) must not lose the line already kept.
    }
  }
}

export function setDebugLogging(on: boolean): void {
  debugLogging = on;
  sessionLog.capacity = on ? DEBUG_CAPACITY : NORMAL_CAPACITY;
}

export function isDebugLogging(): boolean {
  return debugLogging;
}

/** One console argument as log text. */
export function formatArg(arg: unknown): string {
  if (arg instanceof Error) {
    return `${arg.name}: ${arg.message}${arg.stack ? `\n${arg.stack}` : ''}`;
  }
  if (typeof arg === 'object' && arg !== null) {
    try {
      const json = JSON.stringify(arg, null, 2);
      if (json !== undefined) return json;
    } catch {
      // Cycles and BigInts fall back to the plain text form.
    }
    return String(arg);
  }
  return String(arg);
}

let captured = false;

/** Replaces console.log/info/warn/error once; each call still reaches the console first. */
export function installConsoleCapture(target: Console = console): void {
  if (captured && target === console) return;
  if (target === console) captured = true;
  for (const level of ['log', 'info', 'warn', 'error'] as const) {
    const original = target[level].bind(target);
    target[level] = (...args: unknown[]) => {
      try {
        original(...args);
      } catch {
        // The line is already kept by our log; a throwing console must not break the caller.
      }
      let message: string;
      try {
        message = args.map(formatArg).join(' ');
      } catch {
        message = '(unprintable console message)';
      }
      append(level, message);
      if (level === 'warn' || level === 'error') forward(level, message);
    };
  }
}

export function sessionLogText(entries: LogEntry[] = sessionLog.entries()): string {
  if (entries.length === 0) return '(No logs captured this session)';
  return entries
    .map((e) => `${e.timestamp} ${`[${e.level.toUpperCase()}]`.padEnd(7)} ${e.message}`)
    .join('\n');
}

export function sessionLogCount(): number {
  return sessionLog.count;
}

export function formatDuration(totalSeconds: number): string {
  const s = Math.round(totalSeconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  if (h >= 1) return `${h}h ${m}m ${sec}s`;
  if (m >= 1) return `${m}m ${sec}s`;
  return `${sec}s`;
}

export function sessionDuration(now = Date.now()): string {
  return formatDuration((now - pageStart) / 1000);
}

/** Replaces absolute paths (the user's folders) with "<path>". */
export function scrubPaths(text: string): string {
  return text.replace(/(?:\b[A-Za-z]:)?[\\/][^\s'"`)\]]*/g, '<path>');
}
