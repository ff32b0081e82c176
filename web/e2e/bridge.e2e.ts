import { describe, expect, it } from 'vitest';
import { headlessSuite, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite();

describe('the command bridge through kestrin-headless', () => {
  it('runs in the native shell and makes a JSON round trip', async () => {
    const answer = await suite.page.evaluate(async () => {
      const b = window.__kestrinBridge;
      return {
        native: b.isNativeShell(),
        echo: await b.invoke('plugin:kestrin-test|echo', { text: 'héllo', n: [1, 2.5, null] }),
      };
    });
    expect(answer).toEqual({ native: true, echo: { text: 'héllo', n: [1, 2.5, null] } });
  });

  it('sends and receives 1 MiB of raw bytes unchanged', async () => {
    const result = await suite.page.evaluate(async () => {
      const data = new Uint8Array(1 << 20);
      for (let i = 0; i < data.length; i++) data[i] = (i * 31 + (i >> 8)) & 255;
      const back = (await window.__kestrinBridge.invoke(
        'plugin:kestrin-test|echo_bytes',
        data,
      )) as Uint8Array;
      let same = back instanceof Uint8Array && back.length === data.length;
      for (let i = 0; same && i < data.length; i++) same = back[i] === data[i];
      return { same, length: back.length };
    });
    expect(result).toEqual({ same: true, length: 1 << 20 });
  });

  it('receives an event emitted by the core', async () => {
    const payload = await suite.page.evaluate(async () => {
      const b = window.__kestrinBridge;
      let resolve!: (p: unknown) => void;
      const got = new Promise((r) => (resolve = r));
      const unlisten = await b.listen('stems://progress', resolve);
      await b.invoke('plugin:kestrin-test|emit', {
        event: 'stems://progress',
        payload: { job_id: 'j1', pct: 50 },
      });
      const p = await got;
      unlisten();
      return p;
    });
    expect(payload).toEqual({ job_id: 'j1', pct: 50 });
  });

  it('answers refusals, unknown commands and a throwing command as errors', async () => {
    const errors = await suite.page.evaluate(async () => {
      const b = window.__kestrinBridge;
      const failure = (p: Promise<unknown>) =>
        p.then(
          () => 'resolved',
          (e: unknown) => e,
        );
      return [
        await failure(b.invoke('plugin:kestrin-test|forbidden')),
        await failure(b.invoke('plugin:nowhere|x')),
        await failure(b.invoke('no_such_command')),
        await failure(b.invoke('plugin:kestrin-test|throw')),
        await failure(
          b.invoke('plugin:kestrin-test|fail', { error: { code: 'invalid', message: 'm' } }),
        ),
      ];
    });
    expect(errors).toEqual([
      'Command forbidden not allowed by ACL',
      'plugin nowhere not found',
      'Command no_such_command not found',
      'test command threw',
      { code: 'invalid', message: 'm' },
    ]);
    // The page is still alive and answering.
    expect(
      await suite.page.evaluate(() =>
        window.__kestrinBridge.invoke('plugin:kestrin-test|echo', {}),
      ),
    ).toEqual({});
  });

  it('serves the interface for unknown paths with the security policy', async () => {
    const res = await fetch(`${suite.app.origin}/project-library`);
    expect(res.status).toBe(200);
    expect(res.headers.get('content-security-policy')).toMatch(/script-src 'self'/);
    expect(await res.text()).toContain('id="root"');
  });

  it('refuses calls without the token or from a foreign origin', async () => {
    const noToken = await fetch(`${suite.app.origin}/ipc/plugin%3Akestrin-test%7Cecho`, {
      method: 'POST',
      body: '{}',
      headers: { 'Content-Type': 'application/json' },
    });
    expect(noToken.status).toBe(403);
    const foreign = await fetch(`${suite.app.origin}/ipc/plugin%3Akestrin-test%7Cecho`, {
      method: 'POST',
      body: '{}',
      headers: {
        'Content-Type': 'application/json',
        'X-Kestrin-Token': suite.app.token,
        Origin: 'http://evil.test',
      },
    });
    expect(foreign.status).toBe(403);
  });
});
