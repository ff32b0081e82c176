// The native key-value store and the app-data file commands, over an in-memory folder, for
// tests of code that keeps records in store files. Files hold JSON text as the native store
// writes it; a test can put damaged text in place or make a command fail.
import type { FakeBridge } from './fakeBridge';

export interface FakeStoreFolder {
  files: Map<string, string>;
  saves: number;
  /** Command names ("plugin:store|save") that fail with the given error value. */
  failing: Map<string, unknown>;
}

interface Resource {
  path: string;
  data: Map<string, unknown>;
}

export function installFakeStore(bridge: FakeBridge, initial: Record<string, string> = {}) {
  const folder: FakeStoreFolder = {
    files: new Map(Object.entries(initial)),
    saves: 0,
    failing: new Map(),
  };
  const resources = new Map<number, Resource>();
  const byPath = new Map<string, number>();
  let nextRid = 1;
  const res = (p: unknown) => {
    const r = resources.get((p as { rid: number }).rid);
    if (!r) throw 'resource not found';
    return r;
  };
  const guard =
    (name: string, f: (p: unknown, args?: unknown) => unknown) =>
    (p: unknown, args?: unknown): unknown => {
      if (folder.failing.has(name)) throw folder.failing.get(name);
      return f(p, args);
    };
  const on = (name: string, f: (p: unknown, args?: unknown) => unknown) =>
    bridge.handle(name, guard(name, f) as never);

  on('plugin:store|load', (p) => {
    const path = (p as { path: string }).path;
    const existing = byPath.get(path);
    if (existing !== undefined) return existing;
    const rid = nextRid++;
    resources.set(rid, { path, data: new Map() });
    byPath.set(path, rid);
    return rid;
  });
  on('plugin:store|reload', (p) => {
    const r = res(p);
    const text = folder.files.get(r.path);
    if (text === undefined) throw { code: 'not-found', message: `${r.path}: no such file` };
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw { code: 'corrupt', message: `${r.path}: expected value at line 1 column 1` };
    }
    r.data = new Map(Object.entries(parsed as object));
    return null;
  });
  on('plugin:store|entries', (p) => [...res(p).data.entries()]);
  on('plugin:store|get', (p) => {
    const key = (p as { key: string }).key;
    const r = res(p);
    return [r.data.get(key) ?? null, r.data.has(key)];
  });
  on('plugin:store|set', (p) => {
    const { key, value } = p as { key: string; value: unknown };
    res(p).data.set(key, value);
    return null;
  });
  on('plugin:store|delete', (p) => res(p).data.delete((p as { key: string }).key));
  on('plugin:store|clear', (p) => {
    res(p).data.clear();
    return null;
  });
  on('plugin:store|save', (p) => {
    const r = res(p);
    folder.files.set(r.path, JSON.stringify(Object.fromEntries(r.data), null, 2));
    folder.saves++;
    return null;
  });
  on('plugin:fs|read_file', (p) => {
    const text = folder.files.get((p as { path: string }).path);
    if (text === undefined) throw 'No such file or directory (os error 2)';
    return new TextEncoder().encode(text);
  });
  // The bytes come as the raw body, the path and options beside them.
  on('plugin:fs|write_file', (bytes, args) => {
    const { path, options } = args as { path: string; options: { createNew?: boolean } };
    if (options.createNew && folder.files.has(path)) throw 'File exists (os error 17)';
    folder.files.set(path, new TextDecoder().decode(bytes as Uint8Array));
    return null;
  });
  return folder;
}
