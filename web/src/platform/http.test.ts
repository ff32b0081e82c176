// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { setBridgeTransport } from './bridge';
import { HttpTimeout, httpRequest, responseText } from './http';

afterEach(() => {
  setBridgeTransport(null);
  vi.useRealTimers();
});

describe('requests inside the shell', () => {
  it('go through the native HTTP client: the body raw, the reply read piece by piece', async () => {
    const pieces = ['{"ok":', 'true}', ''];
    const bridge = createFakeBridge({
      'plugin:http|fetch': () => 7,
      'plugin:http|fetch_send': () => ({
        status: 201,
        statusText: 'Created',
        url: 'https://kestrin.app/x',
        headers: [['Content-Type', 'application/json']],
        rid: 8,
      }),
      'plugin:http|fetch_read_body': () => new TextEncoder().encode(pieces.shift()),
      'plugin:http|fetch_cancel_body': () => null,
    });
    setBridgeTransport(bridge);
    const r = await httpRequest({
      method: 'POST',
      url: 'https://kestrin.app/x',
      headers: { Accept: 'application/json' },
      body: 'hi',
    });
    expect(r).toMatchObject({
      status: 201,
      ok: true,
      headers: { 'content-type': 'application/json' },
    });
    expect(responseText(r)).toBe('{"ok":true}');
    expect(bridge.calls.map((c) => [c.command, c.payload, c.args])).toEqual([
      [
        'plugin:http|fetch',
        new TextEncoder().encode('hi'),
        {
          clientConfig: {
            method: 'POST',
            url: 'https://kestrin.app/x',
            headers: [['Accept', 'application/json']],
            maxBodyBytes: 64 * 1024 * 1024,
          },
        },
      ],
      ['plugin:http|fetch_send', { rid: 7 }, undefined],
      ['plugin:http|fetch_read_body', { rid: 8 }, undefined],
      ['plugin:http|fetch_read_body', { rid: 8 }, undefined],
      ['plugin:http|fetch_read_body', { rid: 8 }, undefined],
      // The body handle is let go once its end is read.
      ['plugin:http|fetch_cancel_body', { rid: 8 }, undefined],
    ]);
  });

  it('a request that takes too long is cancelled and fails', async () => {
    vi.useFakeTimers();
    const bridge = createFakeBridge({
      'plugin:http|fetch': () => 3,
      'plugin:http|fetch_send': () => new Promise(() => {}),
      'plugin:http|fetch_cancel': () => null,
    });
    setBridgeTransport(bridge);
    const r = httpRequest({ url: 'https://kestrin.app/changelog.json', timeoutMs: 8000 });
    const failed = expect(r).rejects.toBeInstanceOf(HttpTimeout);
    await vi.advanceTimersByTimeAsync(8000);
    await failed;
    expect(bridge.calls.at(-1)).toEqual({
      command: 'plugin:http|fetch_cancel',
      payload: { rid: 3 },
    });
  });

  it('a scope refusal reaches the caller', async () => {
    setBridgeTransport(
      createFakeBridge({
        'plugin:http|fetch': () => {
          throw 'url not allowed on the configured scope: https://evil.example/';
        },
      }),
    );
    await expect(httpRequest({ url: 'https://evil.example/' })).rejects.toBe(
      'url not allowed on the configured scope: https://evil.example/',
    );
  });
});
