import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  NOT_IN_SHELL,
  detectTransport,
  desktopTransport,
  headlessTransport,
  invoke,
  isNativeShell,
  setBridgeTransport,
} from './bridge';
import { createFakeBridge } from '../../test-support/fakeBridge';

function answer(status: number, type: string, body: BodyInit | null) {
  return new Response(body, { status, headers: { 'content-type': type } });
}

afterEach(() => {
  vi.unstubAllGlobals();
  setBridgeTransport(null);
  window.sessionStorage.clear();
});

describe('headless transport', () => {
  it('posts JSON arguments with the token and decodes each kind of answer', async () => {
    const fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
    const t = headlessTransport('http://127.0.0.1:9', 'tok');

    fetchMock.mockResolvedValueOnce(answer(200, 'application/json', '{"a":[1,2]}'));
    await expect(t.invoke('plugin:x|y', { key: 1 })).resolves.toEqual({ a: [1, 2] });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:9/ipc/plugin%3Ax%7Cy');
    expect(init.headers).toMatchObject({
      'X-Kestrin-Token': 'tok',
      'Content-Type': 'application/json',
    });
    expect(init.body).toBe('{"key":1}');

    fetchMock.mockResolvedValueOnce(
      answer(200, 'application/octet-stream', new Uint8Array([1, 2, 255])),
    );
    const bytes = await t.invoke('read', new Uint8Array([9]));
    expect(bytes).toEqual(new Uint8Array([1, 2, 255]));
    expect(fetchMock.mock.calls[1][1].headers['Content-Type']).toBe('application/octet-stream');

    fetchMock.mockResolvedValueOnce(
      answer(400, 'application/json', '{"code":"invalid","message":"m"}'),
    );
    await expect(t.invoke('x')).rejects.toEqual({ code: 'invalid', message: 'm' });

    fetchMock.mockResolvedValueOnce(answer(400, 'application/json', '"Command x not found"'));
    await expect(t.invoke('x')).rejects.toBe('Command x not found');

    fetchMock.mockResolvedValueOnce(answer(403, 'text/plain', 'no'));
    await expect(t.invoke('x')).rejects.toMatch(/HTTP 403/);

    fetchMock.mockRejectedValueOnce(new TypeError('offline'));
    await expect(t.invoke('x')).rejects.toMatch(/could not be reached/);
  });

  it('resolves listen only once the event stream is open, and unsubscribes', async () => {
    const target = new EventTarget() as EventTarget & { readyState: number };
    target.readyState = 0;
    const t = headlessTransport('http://h', 'tok', () => target as unknown as EventSource);
    const got: unknown[] = [];
    let live = false;
    const pending = t
      .listen('stems://progress', (p) => got.push(p))
      .then((u) => {
        live = true;
        return u;
      });
    await Promise.resolve();
    expect(live).toBe(false);
    target.dispatchEvent(new Event('open'));
    const unlisten = await pending;
    target.dispatchEvent(new MessageEvent('stems://progress', { data: '{"pct":5}' }));
    unlisten();
    target.dispatchEvent(new MessageEvent('stems://progress', { data: '{"pct":6}' }));
    expect(got).toEqual([{ pct: 5 }]);
  });
});

describe('transport detection', () => {
  it('uses the desktop IPC when the host injected it', () => {
    vi.stubGlobal('__KESTRIN_IPC__', {
      base: 'kestrin-ipc://localhost/',
      subscribe: () => () => {},
    });
    expect(detectTransport().kind).toBe('desktop');
  });

  it('has no transport in a plain browser and says so', async () => {
    expect(detectTransport().kind).toBe('none');
    expect(isNativeShell()).toBe(false);
    await expect(invoke('anything')).rejects.toBe(NOT_IN_SHELL);
  });

  it('desktop transport addresses the IPC scheme', async () => {
    const fetchMock = vi.fn().mockResolvedValue(answer(200, 'application/json', 'null'));
    vi.stubGlobal('fetch', fetchMock);
    const t = desktopTransport({ base: 'kestrin-ipc://localhost/', subscribe: () => () => {} });
    await expect(t.invoke('tray_update_lang', { lang: 'en' })).resolves.toBeNull();
    expect(fetchMock.mock.calls[0][0]).toBe('kestrin-ipc://localhost/tray_update_lang');
  });
});

describe('fake bridge', () => {
  it('answers from its table and refuses unknown commands like the dispatcher', async () => {
    const fake = createFakeBridge({ echo: (p) => p });
    setBridgeTransport(fake);
    expect(isNativeShell()).toBe(true);
    await expect(invoke('echo', { a: 1 })).resolves.toEqual({ a: 1 });
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    expect(fake.calls.map((c) => c.command)).toEqual(['echo', 'nope']);
  });
});
