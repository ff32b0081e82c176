// Name-keyed records of a project (patterns, unknown entries) are plain objects so a draft can
// be written as JSON. Their keys come from archive entry names, so "__proto__" or "constructor"
// must read and write as ordinary keys, never reach the object's prototype.

export type NamedRecords<T> = Record<string, T>;

export function emptyRecords<T>(): NamedRecords<T> {
  return Object.create(null) as NamedRecords<T>;
}

export function ownGet<T>(records: NamedRecords<T>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(records, key) ? records[key] : undefined;
}

export function ownHas(records: NamedRecords<unknown>, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(records, key);
}

export function setOwn<T>(records: NamedRecords<T>, key: string, value: T): void {
  Object.defineProperty(records, key, {
    value,
    writable: true,
    enumerable: true,
    configurable: true,
  });
}

/** A copy with one key set (or, with undefined, removed). */
export function withOwn<T>(
  records: NamedRecords<T>,
  key: string,
  value: T | undefined,
): NamedRecords<T> {
  const out = emptyRecords<T>();
  for (const k of Object.keys(records)) if (k !== key) setOwn(out, k, records[k]);
  if (value !== undefined) setOwn(out, key, value);
  return out;
}
