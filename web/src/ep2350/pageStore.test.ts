// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { loadPageStore, type LocalStore, type NativeState } from './pageStore';

function memoryLocal(
  initial: Record<string, string> = {},
): LocalStore & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, v),
    removeItem: (k) => void map.delete(k),
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
  };
}

function nativeWith(values: Record<string, unknown>, fail = false) {
  const calls: [string, unknown][] = [];
  let release: (() => void) | undefined;
  const native: NativeState = {
    load: async () => {
      if (fail) throw new Error('unreadable');
      return values;
    },
    set: (key, value) => {
      calls.push([key, value]);
      // The first set is held until released, so the order of later ones shows.
      if (calls.length === 1) return new Promise<void>((r) => (release = r));
      if (key === 'bad') return Promise.reject(new Error('disk full'));
      return Promise.resolve();
    },
  };
  return { native, calls, release: () => release?.() };
}

describe('the page store', () => {
  it('queues native writes one after another and reports a failed waiting set', async () => {
    const n = nativeWith({ a: 1 });
    const store = await loadPageStore(n.native, memoryLocal());
    expect(store.failed).toBe(false);
    expect(store.get('a')).toBe(1);
    store.set('first', 1);
    const waiting = store.setWaiting('bad', 2);
    await Promise.resolve();
    expect(n.calls.map(([k]) => k)).toEqual(['first']);
    n.release();
    expect(await waiting).toBe(false);
    expect(n.calls.map(([k]) => k)).toEqual(['first', 'bad']);
  });

  it('falls back to local storage when the native load fails, and says so', async () => {
    const local = memoryLocal({ 'ep2350-store:ops:x': '[1]', 'ep2350-store:bad': '{' });
    const store = await loadPageStore(nativeWith({}, true).native, local);
    expect(store.failed).toBe(true);
    expect(store.get('ops:x')).toEqual([1]);
    expect(await store.setWaiting('intent:x', { a: 1 })).toBe(true);
    expect(local.map.get('ep2350-store:intent:x')).toBe('{"a":1}');
    store.set('intent:x', null);
    expect(local.map.has('ep2350-store:intent:x')).toBe(false);
  });

  it('moves old local drafts to their new key unless that key is taken', async () => {
    const local = memoryLocal({
      'ep2350-preset-draft:one': '{"v":1}',
      'ep2350-preset-draft:two': '{"v":2}',
    });
    const n = nativeWith({ 'draft:two': { v: 'kept' } });
    const store = await loadPageStore(n.native, local);
    expect(store.get('draft:one')).toEqual({ v: 1 });
    expect(store.get('draft:two')).toEqual({ v: 'kept' });
    expect(local.map.size).toBe(0);
  });
});
