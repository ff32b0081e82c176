import { afterEach, describe, expect, it, vi } from 'vitest';
import { setBridgeTransport } from '../platform/bridge';
import { CloseFlushers } from '../platform/frame/closeFlushers';
import { NavigationGuard } from '../platform/frame/navigationGuard';
import { CLOSE_REQUESTED_EVENT, isCommandUnavailable } from '../platform/native';
import { sessionLog } from '../platform/log';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { keyAction } from './globalKeys';
import { interceptWindowClose } from './windowClose';
import type { ToolContext } from '../shell/tools';
import { navigationForm } from './Frame';

afterEach(() => {
  vi.useRealTimers();
  setBridgeTransport(null);
  sessionLog.clear();
});

describe('window close', () => {
  it('waits at most 2,000 ms for flushes, logs what was pending, then destroys the window', async () => {
    vi.useFakeTimers();
    const bridge = createFakeBridge({
      'plugin:window|destroy': () => null,
      'plugin:log|log': () => null,
    });
    setBridgeTransport(bridge);
    const off = CloseFlushers.register('project-draft', () => new Promise(() => {}));
    const stop = await interceptWindowClose();
    bridge.emit(CLOSE_REQUESTED_EVENT, null);
    bridge.emit(CLOSE_REQUESTED_EVENT, null); // a second request while flushing is ignored
    await vi.advanceTimersByTimeAsync(1999);
    expect(bridge.calls.some((c) => c.command === 'plugin:window|destroy')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const destroys = bridge.calls.filter((c) => c.command === 'plugin:window|destroy');
    expect(destroys).toEqual([{ command: 'plugin:window|destroy', payload: { label: 'main' } }]);
    expect(sessionLog.entries().map((e) => e.message)).toContain(
      '[windowClose] Closing before these finished: project-draft',
    );
    off();
    stop();
  });

  it('lets a page with unsaved work ask first, and closes normally when destroy fails', async () => {
    const bridge = createFakeBridge({
      'plugin:window|destroy': () => {
        throw 'no window';
      },
      'plugin:window|close': () => null,
      'plugin:window|cancel_close': () => null,
      'plugin:log|log': () => null,
    });
    setBridgeTransport(bridge);
    let proceed: (() => void) | null = null;
    const unguard = NavigationGuard.register((p) => (proceed = p));
    await interceptWindowClose();
    bridge.emit(CLOSE_REQUESTED_EVENT, null);
    await vi.waitFor(() => expect(proceed).not.toBeNull());
    expect(bridge.calls.some((c) => c.command === 'plugin:window|destroy')).toBe(false);
    // The host is told to keep the window while the page asks, so it does not close it anyway.
    expect(bridge.calls.map((c) => c.command)).toContain('plugin:window|cancel_close');
    proceed!();
    await vi.waitFor(() =>
      expect(bridge.calls.map((c) => c.command)).toContain('plugin:window|close'),
    );
    expect(
      sessionLog
        .entries()
        .some((e) => e.message.startsWith('[windowClose] Could not destroy the window:')),
    ).toBe(true);
    unguard();
  });
});

describe('refusals by the dispatcher', () => {
  it('recognises the texts it answers for a command that is not there', () => {
    const cases: [unknown, string, boolean][] = [
      ['Command ready not allowed by ACL', 'plugin:vantorel-splash|ready', true],
      ['Command ready not found', 'plugin:vantorel-splash|ready', true],
      ['plugin vantorel-splash not found', 'plugin:vantorel-splash|ready', true],
      ['Command tray_update_lang not found', 'tray_update_lang', true],
      ['Failed to read file', 'plugin:fs|read_file', false],
      [{ code: 'not-found' }, 'plugin:store|reload', false],
    ];
    for (const [error, command, expected] of cases)
      expect(isCommandUnavailable(error, command)).toBe(expected);
  });
});

describe('global keys', () => {
  const ctx: ToolContext = {
    platform: 'linux',
    nativeShell: true,
    betaMode: false,
    stemsAvailable: null,
  };
  const key = (
    k: string,
    o: Partial<KeyboardEvent> = {},
    c = ctx,
    target: EventTarget | null = document.body,
  ) =>
    keyAction(
      { key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target, ...o },
      {
        ctx: () => c,
        isMac: false,
      },
    );

  it.each([
    ['5', { ctrlKey: true }, ctx, { kind: 'navigate', path: '/file-manager' }],
    [',', { ctrlKey: true }, ctx, { kind: 'navigate', path: '/settings' }],
    ['9', { ctrlKey: true }, ctx, { kind: 'navigate', path: '/settings' }],
    ['6', { ctrlKey: true }, ctx, null],
    [
      '6',
      { ctrlKey: true },
      { ...ctx, betaMode: true },
      { kind: 'navigate', path: '/project-viewer' },
    ],
    ['4', { ctrlKey: true }, { ...ctx, platform: 'ios' }, null],
    ['5', { metaKey: true }, ctx, null],
    ['j', { ctrlKey: true }, ctx, { kind: 'scheme' }],
    ['?', {}, ctx, { kind: 'shortcuts' }],
    ['F1', {}, ctx, { kind: 'shortcuts' }],
  ] as const)('%s %j', (k, o, c, action) => {
    expect(key(k, o, c)).toEqual(action);
  });

  it('leaves keys alone in text fields', () => {
    const input = document.createElement('input');
    expect(key('5', { ctrlKey: true }, ctx, input)).toBeNull();
  });
});

it.each([
  ['expanded', false, false, 'sidebar'],
  ['expanded', false, true, 'rail'],
  ['medium', false, false, 'rail'],
  ['compact', false, false, 'tabs'],
  ['compact', true, false, 'rail'],
] as const)(
  'navigation form for %s short=%s collapsed=%s is %s',
  (size, short, collapsed, form) => {
    expect(navigationForm(size, short, collapsed)).toBe(form);
  },
);
