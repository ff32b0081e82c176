// What a network layer answers, run against the in-process stand-in (`mockNet`) and the native
// HTTP client of kestrin-headless over loopback HTTP (`e2e/netContract.e2e.ts`), both in front of
// the same mock service, so the double the community tests use cannot drift from the client it
// stands for. Each case uses paths of its own, so cases may share one service.
import { describe, expect, it } from 'vitest';
import { BodyTooLarge, type Net, type NetReply } from '../../src/community/network';
import type { MockService } from './mockService';

export interface NetWorld {
  net: Net;
  service: MockService;
  /** Where the service answers (scheme, host and port). */
  origin: string;
  /** An origin the layer may not reach. */
  outside: string;
}

let made = 0;
const fresh = () => `/contract/c${++made}x${Math.random().toString(36).slice(2, 8)}`;
const never = () => new AbortController().signal;

/** Every piece of a body to its end; the failure, when reading fails, with what came before. */
async function drain(reply: NetReply): Promise<{ bytes: Uint8Array; failure?: unknown }> {
  const parts: Uint8Array[] = [];
  let failure: unknown;
  try {
    for (let p = await reply.read(); p !== null; p = await reply.read()) parts.push(p);
  } catch (e) {
    failure = e;
  }
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (bytes.set(p, at), at + p.length), 0);
  return { bytes, failure };
}

/** Awaits a state over real turns of the event loop (bounded, so a stuck case fails). */
async function until(reached: () => boolean, what: string) {
  for (let turns = 0; !reached(); turns++) {
    if (turns > 30_000) throw new Error(`never reached: ${what}`);
    await new Promise((r) => setTimeout(r, 1));
  }
}

const pattern = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + (i >> 8)) & 0xff);

export function netContract(label: string, open: () => NetWorld): void {
  describe(`the network layer's answers: ${label}`, () => {
    it('answers a GET with its status, header names in lower case and its body', async () => {
      const { net, service, origin } = open();
      const path = fresh();
      service.script(`GET ${path}`, {
        status: 200,
        headers: { 'X-Contract-Kind': 'Plain', 'Content-Type': 'text/plain' },
        body: 'héllo, world',
      });
      const reply = await net({ method: 'GET', url: `${origin}${path}?q=1`, headers: {} }, never());
      expect(reply.status).toBe(200);
      expect(reply.headers).toMatchObject({
        'x-contract-kind': 'Plain',
        'content-type': 'text/plain',
      });
      const { bytes, failure } = await drain(reply);
      expect(failure).toBeUndefined();
      expect(new TextDecoder().decode(bytes)).toBe('héllo, world');
      expect(service.requests.at(-1)).toMatchObject({ method: 'GET', path: `${path}?q=1` });
    });

    it('sends a POST body byte for byte, with its headers', async () => {
      const { net, service, origin } = open();
      const path = fresh();
      service.script(`POST ${path}`, { status: 201, body: { taken: true } });
      const body = pattern(300_000);
      const reply = await net(
        {
          method: 'POST',
          url: `${origin}${path}`,
          headers: { 'Content-Type': 'application/octet-stream', 'X-Vt-Filename': 'Pad.wav' },
          body,
        },
        never(),
      );
      expect(reply.status).toBe(201);
      expect(JSON.parse(new TextDecoder().decode((await drain(reply)).bytes))).toEqual({
        taken: true,
      });
      const seen = service.requests.find((r) => r.path === path)!;
      expect(seen.headers).toMatchObject({
        'content-type': 'application/octet-stream',
        'x-vt-filename': 'Pad.wav',
      });
      expect(seen.body.length).toBe(body.length);
      expect(seen.body.every((b, i) => b === body[i])).toBe(true);
    });

    it.each([
      [404, 'no such item'],
      [500, 'the service fell over'],
    ])('answers a %i as a reply with its body, not as a failure', async (status, text) => {
      const { net, service, origin } = open();
      const path = fresh();
      service.script(`GET ${path}`, { status, body: text });
      const reply = await net({ method: 'GET', url: `${origin}${path}`, headers: {} }, never());
      expect(reply.status).toBe(status);
      expect(new TextDecoder().decode((await drain(reply)).bytes)).toBe(text);
    });

    it('reads an empty body as its end, and keeps answering the end', async () => {
      const { net, service, origin } = open();
      const path = fresh();
      service.script(`POST ${path}`, { status: 204, body: '' });
      const reply = await net({ method: 'POST', url: `${origin}${path}`, headers: {} }, never());
      expect(reply.status).toBe(204);
      expect(await reply.read()).toBeNull();
      expect(await reply.read()).toBeNull();
    });

    it.each([
      ['one byte over', 4096, 4095, false],
      ['at the cap exactly', 4096, 4096, true],
    ])('holds the cap on a body %s', async (_, size, cap, whole) => {
      const { net, service, origin } = open();
      const path = fresh();
      service.script(`GET ${path}`, { status: 200, body: pattern(size) });
      const reply = await net(
        { method: 'GET', url: `${origin}${path}`, headers: {}, maxBody: cap },
        never(),
      );
      const { bytes, failure } = await drain(reply);
      if (whole) {
        expect(failure).toBeUndefined();
        expect(bytes).toEqual(pattern(size));
      } else {
        expect(failure).toBeInstanceOf(BodyTooLarge);
        expect(bytes.length).toBeLessThanOrEqual(cap);
      }
    });

    it('refuses at once a request whose signal has already been aborted, sending nothing', async () => {
      const { net, service, origin } = open();
      const path = fresh();
      const abort = new AbortController();
      abort.abort();
      await expect(
        net({ method: 'GET', url: `${origin}${path}`, headers: {} }, abort.signal),
      ).rejects.toMatchObject({ name: 'AbortError' });
      expect(service.requests.some((r) => r.path === path)).toBe(false);
    });

    it('gives up a request held by the service when its signal aborts', async () => {
      const { net, service, origin } = open();
      const path = fresh();
      const release = service.hold(`GET ${path}`);
      const abort = new AbortController();
      const pending = net({ method: 'GET', url: `${origin}${path}`, headers: {} }, abort.signal);
      const failed = expect(pending).rejects.toMatchObject({ name: 'AbortError' });
      await until(() => service.requests.some((r) => r.path === path), 'the request arrived');
      abort.abort();
      await failed;
      release();
    });

    it('refuses an origin it may not reach', async () => {
      // By design the two refuse in words of their own: the stand-in has no route to any other
      // origin; the native client's fetch scope does not list it.
      const { net, outside } = open();
      await expect(
        net({ method: 'GET', url: `${outside}/anything`, headers: {} }, never()),
      ).rejects.toBeDefined();
    });
  });
}
