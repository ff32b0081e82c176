// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  SessionLog,
  callerLocation,
  formatDuration,
  installConsoleCapture,
  log,
  scrubPaths,
  sessionLog,
  sessionLogText,
  setDebugLogging,
} from './log';
import { setBridgeTransport } from './bridge';
import { createFakeBridge } from '../../test-support/fakeBridge';

afterEach(() => {
  setBridgeTransport(null);
  setDebugLogging(false);
  sessionLog.clear();
});

const entry = (i: number) => ({ timestamp: 't', level: 'log' as const, message: `m${i}` });

describe('SessionLog', () => {
  it('drops the oldest entry once past 2,000', () => {
    const l = new SessionLog();
    for (let i = 1; i <= 2001; i++) l.append(entry(i));
    expect(l.count).toBe(2000);
    expect(l.entries()[0].message).toBe('m2');
    expect(l.entries()[1999].message).toBe('m2001');
  });

  it('keeps 5,000 with debug logging and lowers one per append afterwards', () => {
    setDebugLogging(true);
    for (let i = 1; i <= 5001; i++) sessionLog.append(entry(i));
    expect(sessionLog.count).toBe(5000);
    setDebugLogging(false);
    sessionLog.append(entry(5002));
    expect(sessionLog.count).toBe(5000);
    expect(sessionLog.entries()[0].message).toBe('m3');
  });

  it('stays in order across many compactions', () => {
    const l = new SessionLog(3);
    for (let i = 0; i < 10_000; i++) l.append(entry(i));
    expect(l.entries().map((e) => e.message)).toEqual(['m9997', 'm9998', 'm9999']);
  });
});

describe('session log text', () => {
  it('pads the level to 7 characters and says so when empty', () => {
    expect(sessionLogText([])).toBe('(No logs captured this session)');
    expect(
      sessionLogText([
        { timestamp: 'T1', level: 'info', message: 'a' },
        { timestamp: 'T2', level: 'error', message: 'b' },
        { timestamp: 'T3', level: 'log', message: 'c' },
      ]),
    ).toBe('T1 [INFO]  a\nT2 [ERROR] b\nT3 [LOG]   c');
  });

  it.each([
    [0, '0s'],
    [59.4, '59s'],
    [59.6, '1m 0s'],
    [3599, '59m 59s'],
    [3600, '1h 0m 0s'],
    [3 * 3600 + 61, '3h 1m 1s'],
  ])('duration %s s is %s', (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });
});

describe('console capture', () => {
  it('formats objects, errors and text, and forwards only warn and error', async () => {
    const bridge = createFakeBridge({ 'plugin:log|log': () => null });
    setBridgeTransport(bridge);
    const sink = { log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
    installConsoleCapture(sink as unknown as Console);
    sink.log({ a: 1 }, 'after');
    const err = new TypeError('bad');
    err.stack = 'STACK';
    sink.error('failed:', err);
    sink.info('plain', 3, null);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    sink.warn(cyclic);

    expect(sessionLog.entries().map((e) => [e.level, e.message])).toEqual([
      ['log', '{\n  "a": 1\n} after'],
      ['error', 'failed: TypeError: bad\nSTACK'],
      ['info', 'plain 3 null'],
      ['warn', '[object Object]'],
    ]);
    await Promise.resolve();
    const forwarded = bridge.calls.map((c) => (c.payload as { level: number }).level);
    expect(forwarded).toEqual([5, 4]);
  });

  it('keeps logging when forwarding fails or there is no shell', () => {
    setBridgeTransport(
      createFakeBridge({
        'plugin:log|log': () => {
          throw 'refused';
        },
      }),
    );
    expect(() => log('error', '[X] one')).not.toThrow();
    setBridgeTransport(null);
    log('warn', '[X] two');
    expect(sessionLog.entries().map((e) => e.message)).toEqual(['[X] one', '[X] two']);
  });

  it('maps levels to the native log', async () => {
    const bridge = createFakeBridge({ 'plugin:log|log': () => null });
    setBridgeTransport(bridge);
    for (const l of ['error', 'warn', 'info', 'log'] as const) log(l, l);
    expect(bridge.calls.map((c) => (c.payload as { level: number }).level)).toEqual([5, 4, 3, 2]);
    expect((bridge.calls[0].payload as { location: string }).location).not.toBe('');
  });
});

describe('scrubPaths', () => {
  it.each([
    ['open /home/ana/Music/kick.wav failed', 'open <path> failed'],
    ['C:\\Users\\Ana\\x.wav: denied', '<path> denied'],
    ['"/tmp/a b" and (/var/x)', '"<path> b" and (<path>)'],
    ['[/a/b] `/c`', '[<path>] `<path>`'],
    ['no paths here', 'no paths here'],
  ])('%s', (input, out) => {
    expect(scrubPaths(input)).toBe(out);
  });
});

it('finds the calling frame in a stack', () => {
  const stack = [
    'Error',
    '    at forward (http://h/src/platform/log.ts:80:5)',
    '    at log (http://h/src/platform/log.ts:99:3)',
    '    at save (http://h/src/shell/x.ts:12:7)',
  ].join('\n');
  expect(callerLocation(stack)).toBe('save@http://h/src/shell/x.ts:12:7');
  expect(callerLocation(undefined)).toBe('unknown');
});
