// The EP-2350 commands through the real kestrin-headless: the same cases the fake mic passes,
// called from the test through the page's own bridge.
import { micContract } from '../test-support/ep2350/micContract';
import { headlessSuite, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite();
let disks = 0;

async function call(command: string, payload: unknown, args?: unknown): Promise<unknown> {
  // Bytes cross page.evaluate as an array of numbers; the page sends them as the raw body.
  const raw = payload instanceof Uint8Array ? Array.from(payload) : null;
  // A rejection comes back as a value: the test compares the bridge's own error, not a wrapper.
  const answer = await suite.page.evaluate(
    async ([c, p, r, a]) => {
      try {
        const value = r
          ? await window.__kestrinBridge.invoke(c, Uint8Array.from(r), a)
          : await window.__kestrinBridge.invoke(c, p);
        return { ok: true, value };
      } catch (error) {
        return { ok: false, value: error };
      }
    },
    [command, raw ? null : payload, raw, args] as const,
  );
  if (!answer.ok) throw answer.value;
  // Bytes cross page.evaluate as a plain object of indices.
  const v = answer.value;
  if (v && typeof v === 'object' && !Array.isArray(v) && '0' in v)
    return Uint8Array.from(Object.values(v as Record<string, number>));
  return v;
}

micContract('kestrin-headless', () => ({
  invoke: call,
  async addMic(name, files) {
    const n = ++disks;
    const r = (await call('plugin:kestrin-test|ep2350_add_mic', {
      name,
      disk: `sd${String.fromCharCode(98 + n)}`,
      serial: `EP2350-C${n}`,
      files,
    })) as { path: string };
    return r.path;
  },
}));
